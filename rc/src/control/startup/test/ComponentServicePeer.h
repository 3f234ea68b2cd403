#pragma once
// The external task service of the component tests: the python3-thrift
// stand-in (its "echo" answers with the map it was sent), its stubs
// generated from our own IDL into a folder of the test's; and its hand-made
// form.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "TempDir.h"

namespace rc::control::test {

inline constexpr const char* kComponentServiceScript = "rc/src/control/channels/component/test/component_service.py";

// The service, started on a loopback port; null when the stubs could not
// be generated, a service whose port() is 0 when it did not start.
inline std::unique_ptr<LoopbackPeer> startComponentService(const brix::test::TempDir& stubs) {
    std::filesystem::create_directories(stubs.file("gen-py"));
    const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " + stubs.file("gen-py") +
                            " " BRIX_SOURCE_DIR "/rc/src/control/channels/component/APIVision.thrift 2>&1";
    if (std::system(gen.c_str()) != 0) return nullptr;
    return std::make_unique<LoopbackPeer>(kComponentServiceScript, std::vector<std::string>{stubs.path()});
}

// The hand-made service of the same script, which sends what a correct
// service never would (its "trickle" answer a byte a second); it needs no
// stubs.
inline std::unique_ptr<LoopbackPeer> startRawComponentService() {
    return std::make_unique<LoopbackPeer>(kComponentServiceScript, std::vector<std::string>{"-", "raw"});
}

}  // namespace rc::control::test
