#pragma once
// The one object through which the controller works with the tool (flange)
// board as a whole: settings at power-on, the LED code, the arm identity and
// parameter files kept on the board (EtherCAT FoE), and the recipe of the
// tool's RS485 port.
//
// The bus objects it drives (the board's control interface, its EtherCAT
// slave and the recipe transport) are reached through the small interfaces
// below, whose operations carry the names of the bus layer's own operations;
// the bus layer plugs its objects in. Without a tool board on the bus the
// control and slave are empty.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rc::control {

class Task;
class SNSetting;

class ToolBoardOperation {
public:
    // The tool board's control interface (settings by CoE SDO, cyclic LED code).
    class Control {
    public:
        struct DigitalOutputMode {
            std::int32_t first = 0;   // "io_mode_out"
            std::int32_t second = 0;  // "io_mode_out2"
        };
        virtual ~Control() = default;
        virtual int setDigitalOutputsMode(const DigitalOutputMode& mode) = 0;
        virtual int setReuseInterface(std::int32_t mode) = 0;
        virtual int setRS485BaudRate(std::int32_t rate) = 0;
        virtual void setLEDLight(std::uint32_t code) = 0;
    };

    // The tool board's EtherCAT slave: non-blocking FoE steps (step 0 resets,
    // step 1 starts or polls; done and progress are reported through the
    // references; a non-zero result is the transfer's error code).
    class Slave {
    public:
        virtual ~Slave() = default;
        virtual int coeFoeUpload(int step, const std::string& localPath, const std::string& remoteName, int& done,
                                 int& progress) = 0;
        virtual int coeFoeDownload(int step, const std::string& localPath, const std::string& remoteName, int& done,
                                   int& progress) = 0;
    };

    // The recipe-framed transport of the tool's serial port.
    class Transport {
    public:
        virtual ~Transport() = default;
        // 0 on success; the empty path leaves the transport without recipe.
        virtual int changeRecipe(const std::string& path) = 0;
    };

    struct ToolBoardConfig {
        struct ConfigName {
            std::int32_t type = 0;
            std::int32_t num = 0;
            std::string name;
            std::string description;
        };
        std::int32_t io_mode_in = 0;
        Control::DigitalOutputMode output_mode;
        std::int32_t interface_mode = 0;  // 1: the shared connector is the RS485 port
        std::int32_t setting_para = 0;    // RS485 baud-rate code
        std::string recipe;
        std::vector<ConfigName> config_name;
        std::int32_t tool_button_s = 0;
        std::uint32_t led_brightness = 0;
        std::string variable_prefix = "mydata";
    };

    // Result codes of the file operations.
    static constexpr int kTempCreateFailed = 0xb40001;
    static constexpr int kTempClearFailed = 0xb40002;
    static constexpr int kTempFileFailed = 0xb40003;
    static constexpr int kTempRemoveFailed = 0xb40004;
    static constexpr int kConfigCreateFailed = 0xb40005;
    static constexpr int kConfigCopyFailed = 0xb40006;
    static constexpr int kConfigPackFailed = 0xb40007;
    static constexpr int kConfigRemoveFailed = 0xb40008;
    static constexpr int kArchiveRemoveFailed = 0xb40009;
    static constexpr int kEmptyArgument = static_cast<int>(0x98110000u);

    // control and slave may be null (no tool board); transport may be null
    // while no transport exists (recipe changes then fail).
    ToolBoardOperation(std::shared_ptr<Transport> transport, Control* control, Slave* slave);

    int setToolButtonFun(std::int32_t fun);
    int downloadConfigParam();
    // Real-time safe: reads the global states and the task, writes one value.
    void ledLightAction(const std::shared_ptr<Task>& task);
    int uploadRobotTypeSN(std::string& series, std::string& type, std::string& sn, std::string& fileCode);
    int uploadRobotFile();
    int downloadRobotFile(const std::string& snFile, const std::string& configFolder);
    // 0, or -1 with `reason` (when given) saying why the recipe is not in force.
    int changeToolRecipe(const std::string& name, std::string* reason = nullptr);

    // LED code for a robot state, safety state, task (may be null) and the
    // hand-teaching flag.
    static std::uint32_t ledCode(int robotState, int safetyState, Task* task, bool handTeaching);

    // Where the hand-teaching flag of the live robot record is read from
    // (not hand-teaching while unset).
    void setHandTeachSource(bool (*source)()) { handTeach_.store(source); }
    // Folder in which the working folders temp and config are made (the
    // controller's working directory unless set).
    void setWorkDirectory(const std::string& dir) { workDir_ = dir; }

    std::shared_ptr<Transport> transport;
    Control* control = nullptr;
    Slave* slave = nullptr;
    ToolBoardConfig config;
    std::mutex mutex;
    std::shared_ptr<SNSetting> sn_setting;

private:
    int transfer(bool upload, const std::string& localPath, const std::string& remoteName);
    std::string work(const std::string& name) const { return workDir_ + "/" + name; }

    std::atomic<bool (*)()> handTeach_{nullptr};
    std::string workDir_ = ".";
};

}  // namespace rc::control
