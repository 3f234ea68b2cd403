#pragma once
// Shared pieces of the persistence tests: a temporary home directory wired
// into the registry, and a look at the error records raised meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "rapidjson/document.h"

namespace fstest {

using rc::control::test::drainErrors;

// Parses `json` (which must be well-formed) and hands it to the document's fromDom.
template <typename Doc>
void parseInto(Doc& d, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    ASSERT_FALSE(doc.HasParseError()) << json;
    d.fromDom(doc);
}

inline std::string systemJson(const std::string& project) {
    return R"({"launguage":"en","project":")" + project +
           R"(","wifi":{"name":"","password":"","physical":""},)"
           R"("local_net":{"dhcp":false,"ip":"","mask":"","gateway":"","physical":"eth0"},)"
           R"("profinet":{"physical":""}})";
}

// A home directory with <home>/util, <home>/backup and <home>/project/P, and
// the registry's system settings reading P as the current project.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Machine-wide operations must only ever be simulated here.
        ::setenv("BRIX_SIMULATION", "1", 1);
        home = tmp.path();
        rc::control::GlobalValue::s_util_file = "util";
        auto fs = rc::control::FileSystem::getInstance();
        fs->setParentPath(home);
        brix::test::writeText(home + "/util/system.json", systemJson("P"));
        brix::test::writeText(home + "/project/P/.keep", "");
        brix::test::writeText(home + "/backup/.keep", "");
        fs->getSystemSetting()->readFromFile((home + "/util/system.json").c_str());
        drainErrors();
    }
    void TearDown() override { drainErrors(); }

    std::string file(const std::string& rel) const { return home + "/" + rel; }
    // Writes `text` as the home file `rel` and reads it into `d`.
    template <typename Doc>
    void readFile(Doc& d, const std::string& rel, const std::string& text) const {
        ASSERT_TRUE(brix::test::writeText(file(rel), text));
        d.readFromFile(file(rel).c_str());
    }

    brix::test::TempDir tmp{"persist"};
    std::string home;
};

}  // namespace fstest
