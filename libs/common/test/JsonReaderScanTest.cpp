// Keeps rapidjson's own parse entry points out of the controller's sources:
// its Document::Parse recurses once per nesting level, so a text from a peer
// or a file nested deep enough ends the process. Every text is read through
// parseJson (common/JsonParse.h), which is iterative and bounds the depth.
// Tests parse the controller's own replies and may use anything.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Files allowed to call rapidjson's reader, relative to the source root.
const std::set<std::string> kAllowed = {
    "libs/common/JsonParse.cpp",  // the one reader: iterative, depth-bounded
};

bool isSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".hpp" || ext == ".cc";
}

bool inTestFolder(const std::string& relative) {
    return relative.find("/test/") != std::string::npos || relative.find("/bench/") != std::string::npos;
}

TEST(JsonReaderScanTest, NoSourceParsesWithRapidjsonDirectly) {
    const fs::path root(BRIX_SOURCE_DIR);
    // A member call named Parse (with or without template flags), the stream
    // and in-situ forms, and the reader classes themselves.
    const std::regex call(R"((\.|->)\s*Parse(Stream|Insitu)?\s*[<(]|\bGenericReader\b|rapidjson::Reader\b)");
    std::vector<std::string> found;
    std::size_t scanned = 0;
    for (const char* top : {"libs", "rc/src", "fuzz"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            if (inTestFolder(relative) || kAllowed.count(relative) != 0) continue;
            ++scanned;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const bool candidate =
                    line.find("Parse") != std::string::npos || line.find("Reader") != std::string::npos;
                if (candidate && std::regex_search(line, call))
                    found.push_back(relative + ":" + std::to_string(number) + ": " + line);
            }
        }
    }
    EXPECT_GT(scanned, 500u) << "the scan must see the controller's sources";
    std::ostringstream list;
    for (const auto& f : found) list << f << "\n";
    EXPECT_TRUE(found.empty()) << "read these texts with v::common::parseJson:\n" << list.str();
}

// The scan itself finds the forms it must refuse.
TEST(JsonReaderScanTest, PatternFindsEachForm) {
    const std::regex call(R"((\.|->)\s*Parse(Stream|Insitu)?\s*[<(]|\bGenericReader\b|rapidjson::Reader\b)");
    for (const char* line : {"doc.Parse(text.c_str());", "doc.Parse<rapidjson::kParseIterativeFlag>(t, n);",
                             "d->Parse(x);", "doc.ParseStream(in);", "doc.ParseInsitu(buf);", "rapidjson::Reader r;",
                             "GenericReader<UTF8<>, UTF8<>> r;"}) {
        EXPECT_TRUE(std::regex_search(std::string(line), call)) << line;
    }
    for (const char* line : {"v::common::parseJson(doc, t, n);", "parseRequestHeader(text);", "TypeParse(x)"}) {
        EXPECT_FALSE(std::regex_search(std::string(line), call)) << line;
    }
}

}  // namespace
