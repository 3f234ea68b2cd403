#pragma once
// The stand-in external task services of the component tests: the Python
// stubs generated once per test executable from our interface definition,
// and the two peers of component_service.py (the Thrift service and the
// hand-made raw replies) on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "LoopbackPeer.h"
#include "TempDir.h"

namespace rc::control::test {

constexpr const char* kServiceScript = "rc/src/control/channels/component/test/component_service.py";

// The stubs folder; empty when the Thrift compiler failed.
inline const std::string& serviceStubs() {
    static brix::test::TempDir dir("brix-component-stubs");
    static const bool made = [] {
        std::filesystem::create_directories(dir.file("gen-py"));
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " + dir.file("gen-py") +
                                " " + BRIX_COMPONENT_IDL + " 2>&1";
        return std::system(gen.c_str()) == 0;
    }();
    static const std::string none;
    return made ? dir.path() : none;
}

inline std::unique_ptr<LoopbackPeer> startService() {
    return std::make_unique<LoopbackPeer>(kServiceScript, std::vector<std::string>{serviceStubs()});
}

inline std::unique_ptr<LoopbackPeer> startRawService() {
    return std::make_unique<LoopbackPeer>(kServiceScript, std::vector<std::string>{serviceStubs(), "raw"});
}

}  // namespace rc::control::test
