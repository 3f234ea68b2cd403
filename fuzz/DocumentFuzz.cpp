// libFuzzer harness of the stored-document readers: the input is written as
// a document file and read by each document class through readFromFile, the
// path every document takes from disk. The home is a private copy of the
// default home, so that the device document finds its joint files.
// Refusal is RCRunException (after an error record); any other escape or a
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/MotionPara.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"

namespace {

namespace fs = std::filesystem;
using rc::control::RCRunException;

std::string g_home;   // private copy of the default home, removed at exit
std::string g_input;  // the document file each run writes

// Documents a run repairs are thrown away: a system-wide flush after each
// write would only measure the machine's disk.
void skipFileSystemSync() {}

void dropErrorRecords() {
    rc::control::RCError e;
    while (rc::control::RCError::s_error_list.dequeue(e)) {
    }
}

template <typename Doc>
void readAs() {
    auto doc = std::make_shared<Doc>();
    try {
        doc->readFromFile(g_input.c_str());
    } catch (const RCRunException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Machine-wide operations must only ever be simulated here.
    ::setenv("BRIX_SIMULATION", "1", 1);
    rc::control::setFileSystemSyncForTest(&skipFileSystemSync);
    // In memory where the machine has it.
    std::string pattern = std::string(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/brix-fuzz-home-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string home = pattern;
    g_home = home;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_home, ignored);
    });
    fs::copy(fs::path(BRIX_SOURCE_DIR) / "rc/home-template", home, fs::copy_options::recursive);
    fs::create_directories(home + "/backup");
    g_input = home + "/util/fuzz.json";

    rc::control::GlobalValue::s_util_file = "util";
    auto registry = rc::control::FileSystem::getInstance();
    registry->setParentPath(home);
    registry->getSystemSetting()->readFromFile((home + "/util/system.json").c_str());
    registry->getSNSetting()->readFromFile((home + "/util/robot_sn.json").c_str());
    dropErrorRecords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(g_input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    readAs<rc::control::SystemSetting>();
    readAs<rc::control::SNSetting>();
    readAs<rc::control::Workcell>();
    readAs<rc::control::MotionPara>();
    readAs<rc::control::WorkcellDevice>();
    readAs<rc::control::WorkcellJoint>();
    readAs<rc::control::KinematicCalibration>();
    readAs<rc::control::DynamicCalibration>();
    readAs<rc::control::AdaptiveFrictionParam>();
    readAs<rc::control::AdaptiveStiffnessParam>();
    readAs<rc::control::ProjectSetting>();
    readAs<rc::control::Safety>();
    dropErrorRecords();
    return 0;
}
