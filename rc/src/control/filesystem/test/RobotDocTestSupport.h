#pragma once
// A temporary home with a robot identity, so the robot documents find their
// configuration folder <home>/util/ARM-X/config.
#include <string>

#include "FsTestSupport.h"
#include "control/filesystem/DynamicCalibration.h"
#include "control/filesystem/SNSetting.h"
#include "control/base/RCError.h"

namespace fstest {

class RobotHomeTest : public HomeTest {
protected:
    // The configuration folder of the robot the serial-number file names.
    static inline const std::string kConfigFolder = "util/ARM-X/config/";

    void SetUp() override {
        HomeTest::SetUp();
        brix::test::writeText(file("util/robot_sn.json"), R"({"type":"ARM","sn":"1","series":"X"})");
        auto fs = rc::control::FileSystem::getInstance();
        fs->getSNSetting()->readFromFile(file("util/robot_sn.json").c_str());
        fs->getDynamicCalibration()->setLinkDynamicCalibration({});
        drainErrors();
    }

    std::string config(const std::string& name) const { return file(kConfigFolder + name); }
    void writeConfig(const std::string& name, const std::string& text) const {
        ASSERT_TRUE(brix::test::writeText(config(name), text));
    }
    // Writes `text` as the configuration file `name` and reads it into `d`.
    template <typename Doc>
    void readConfig(Doc& d, const std::string& name, const std::string& text) const {
        readFile(d, kConfigFolder + name, text);
    }

    static std::vector<std::uint32_t> errorCodes() { return rc::control::test::drainedCodes(); }
};

inline constexpr std::uint32_t kLoadFileError = 0x00010B06;   // 1/2822
inline constexpr std::uint32_t kParseFileError = 0x00010B07;  // 1/2823
inline constexpr std::uint32_t kDeviceFileError = 0x00010601; // 1/1537
inline constexpr std::uint32_t kMotionParaError = 0x00010C01; // 1/3073

}  // namespace fstest
