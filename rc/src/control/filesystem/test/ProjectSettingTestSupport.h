/*
 * Stands in for the start-up side: the recorder keeps each board setting and recipe call in order
 * of arrival and answers with values the test sets beforehand. The two readers parse the
 * document's text and list an object's keys, so a test can compare content and key order.
 */
#pragma once
// Shared pieces of the project settings tests: a start-up side that records
// what the document hands to devices and transports, and a reader of the
// written text.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/ProjectSetting.h"
#include "rapidjson/document.h"

namespace pstest {

// Callbacks append under the mutex, but sockets is read without it, so a test fills sockets before
// the document can ask for them.
class RecordingDocumentLinks : public rc::control::DocumentLinks {
public:
    void ioBoardConfig(const rc::control::IOBoardSettings& s) override {
        std::lock_guard<std::mutex> lock(mu);
        ioBoards.push_back(s);
    }
    void toolBoardConfig(const rc::control::ToolBoardSetting& s) override {
        std::lock_guard<std::mutex> lock(mu);
        toolBoards.push_back(s);
    }
    int interfaceRecipe(int type, const std::string& path) override {
        std::lock_guard<std::mutex> lock(mu);
        recipeCalls.emplace_back(type, path);
        return recipeResult;
    }
    bool openSockets(std::vector<rc::control::ProjectSocketNode>& nodes) override {
        nodes = sockets;
        return true;
    }

    std::mutex mu;
    std::vector<rc::control::IOBoardSettings> ioBoards;
    std::vector<rc::control::ToolBoardSetting> toolBoards;
    std::vector<std::pair<int, std::string>> recipeCalls;
    int recipeResult = 0;
    std::vector<rc::control::ProjectSocketNode> sockets;
};

// The document's written text, parsed.
inline rapidjson::Document written(rc::control::ProjectSetting& ps) {
    rapidjson::Document d;
    const std::string text = ps.toString();
    // Parse copies the strings it keeps, so the returned document may outlive text.
    d.Parse(text.c_str());
    EXPECT_FALSE(d.HasParseError()) << text;
    return d;
}

// Keeps document order and repeated names. GetObject asserts on a value that is no object.
inline std::vector<std::string> memberNames(const rapidjson::Value& obj) {
    std::vector<std::string> names;
    for (const auto& m : obj.GetObject()) names.emplace_back(m.name.GetString());
    return names;
}

}  // namespace pstest
