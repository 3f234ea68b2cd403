// The ready hint of scripts/run.sh: the controller's output passes through
// scripts/run-ready.sh unchanged, and after the controller's ready line (as
// the controller prints it, also with closed front ends named) one line
// gives the first command to try on the command port.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TempDir.h"
#include "control/base/StringShellHelpers.h"

namespace {

std::string filtered(const std::string& input, const std::string& port) {
    brix::test::TempDir dir("brix-run-ready");
    const std::string in = dir.file("in.txt");
    EXPECT_TRUE(brix::test::writeText(in, input));
    const std::string command =
        std::string(BRIX_SOURCE_DIR) + "/scripts/run-ready.sh " + port + " < '" + in + "' 2>&1";
    std::string out;
    EXPECT_EQ(rc::control::runProgram({"/bin/sh", "-c", command}, out), 0) << out;
    return out;
}

TEST(RunScript, TheReadyLineIsFollowedByTheFirstCommand) {
    const std::string hint = "run: ready; try from another terminal: printf poweron | nc -N 127.0.0.1 ";
    struct Case {
        const char* name;
        std::string input;
        std::string port;
        std::string output;
    } const cases[] = {
        {"ready", "Remote port listening 7\nbrixcore: Robot System Ready\nserver open 2000\n", "2000",
         "Remote port listening 7\nbrixcore: Robot System Ready\n" + hint + "2000\nserver open 2000\n"},
        {"ready with closed front ends, another port",
         "brixcore: Robot System Ready; front ends closed: RPC 7003\n", "2100",
         "brixcore: Robot System Ready; front ends closed: RPC 7003\n" + hint + "2100\n"},
        {"not ready yet", "Robot System Ready\nbrixcore: Robot System Start\n", "2000",
         "Robot System Ready\nbrixcore: Robot System Start\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filtered(c.input, c.port), c.output);
    }
}

}  // namespace
