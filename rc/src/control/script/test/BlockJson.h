#pragma once
// Helpers for the block translator tests: one block (with its nested
// blocks) read from a JSON text through the tag table and written as Lua.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "control/script/block/ScriptTaskBlock.h"
#include "control/script/block/ScriptTaskBlockFactory.h"

namespace brix::test {

// The block of the JSON text, parsed; empty for an unknown tag.
inline std::shared_ptr<rc::control::ScriptTaskBlock> parseBlock(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("tag")) return nullptr;
    auto block = rc::control::ScriptTaskBlockFactory::createTaskBlock(document["tag"].GetString());
    if (block) block->jsonParse(document);
    return block;
}

// The Lua text of the block; "<unknown tag>" when the table has none.
inline std::string blockText(const std::string& json) {
    auto block = parseBlock(json);
    if (!block) return "<unknown tag>";
    std::ostringstream out;
    block->toLua(out);
    return out.str();
}

}  // namespace brix::test
