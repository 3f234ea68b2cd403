#pragma once
// The settings document of the current project, <home>/project/<project>/
// project_setting.json: function inputs and outputs, start-up program and
// home position, interfaces and their recipes, tool board, field-bus
// reactions, collision, force sensors, speeds, sockets, brake test, switches,
// plugins, synchronised moves, teaching, interference zones, operation-mode
// scales and singularity thresholds.
//
// Ownership: FileSystem creates the one instance and hands it out by shared
// pointer. A change through an operation lives in memory until the project
// is saved; nothing here writes the file by itself.
//
// Threading: every operation may be called from any thread (setting tasks,
// status publisher, start-up, script and RPC threads). The settings are
// guarded by one recursive mutex, the setting mutex; operations copy in and
// out under it. A load builds fresh settings and swaps them in under it.
// The hand-offs to devices and transports run outside it. None of this is
// real-time safe: the getters of lists copy.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "control/base/values/InterfaceValues.h"
#include "control/base/values/Vectors.h"
#include "control/filesystem/ProjectSettingRecords.h"
#include "control/filesystem/SerializeInterface.h"
#include "control/model/RobotMotionPara.h"

namespace rc::control {

class DocumentLinks;

class ProjectSetting : public SerializeInterface {
public:
    using ConfigName = IOConfigName;
    using SocketNode = ProjectSocketNode;

    // Interface types of the "interface" list.
    enum InterfaceType : std::int32_t { kRS485 = 1, kCAN = 2 };
    // Buses of the disconnection reactions.
    enum Bus : std::int32_t { kProfinet = 0, kEthernetIP = 1 };
    static constexpr std::size_t kAnalogModes = 4;
    static constexpr std::size_t kFunctionOutputMirror = 8;
    using Zones = InterferenceZoneTable;

    // Error numbers (category 1) of this document:
    // the load failed ("Load project setting error", empty detail); thrown.
    static constexpr std::uint32_t kLoadError = 1025;
    // changeRecipe: the type has no interface entry ("Recipe type not
    // match") or its transport refused the file ("File parse fail").
    static constexpr std::uint32_t kRecipeError = 1035;

    ProjectSetting();

    void toDom(rapidjson::Document& doc) override;
    // Missing keys take the documented defaults or keep what was loaded
    // before; values of the wrong JSON kind count as missing. Throws
    // RCRunException after raising kLoadError when the root is not an object,
    // a sensor's installation pose (single precision) holds a value beyond
    // single range, or memory runs out; the document is then unchanged.
    void fromDom(rapidjson::Document& doc) override;

    // Where the document's device and transport hand-offs go; null restores
    // the "not available yet" default.
    void setDocumentLinks(std::shared_ptr<DocumentLinks> handoffs);

    // ---- start-up and programs ----
    std::string getDefalutProgram() const;
    void setDefaultProgram(const std::string& name);
    // Set to the default program by every load, else only by its task.
    std::string getCurrentProgram() const;
    void setCurrentProgram(const std::string& name);
    bool getAutologin() const;
    void setAutologin(bool flag);
    // The initial point: the home position in joint values (rad), at most
    // kMaxInitPointValues, the slots of a joint vector, which is more than
    // any of its readers takes (the arm's joints). A longer point is
    // refused with nothing changed (false); a stored one longer keeps its
    // first values when read. 100,000 values once reached every reply of
    // the settings and the file, until the settings outgrew a page's reply.
    static constexpr std::size_t kMaxInitPointValues = v::common::kJointSlots;
    std::vector<double> getInitPoint() const;
    bool setInitPoint(const std::vector<double>& joints);

    // ---- function inputs, outputs and registers ----
    // The function output code that latches an aborted motion: the output
    // goes to 1 when a motion is aborted and holds until a function input
    // clears it.
    static constexpr std::int32_t kMotionAbortedOutput = 16;
    // An index outside the loaded list changes nothing.
    std::vector<std::int32_t> getFunDigitalIOInput() const;
    std::vector<std::string> getFunIOInputProgram() const;
    std::vector<std::int32_t> getFunDigitalIOOutput() const;
    std::vector<std::int32_t> getFunRegisterInput() const;
    std::vector<std::string> getFunRegisterInputProgram() const;
    std::vector<std::int32_t> getFunRegisterOutput() const;
    void setFunDigitalIOInput(int index, std::int32_t code, const std::string& path);
    // Also sets element index of GlobalValue::s_io_out_config.
    void setFunDigitalIOOutput(int index, std::int32_t code);
    void setFunRegisterInput(int index, std::int32_t code, const std::string& path);
    void setFunRegisterOutput(int index, std::int32_t code);

    // ---- I/O names ----
    // Type -1 empties the list; an existing (type, num) with both texts empty
    // is removed, otherwise changed; a new one is appended. 0, or a refusal
    // with nothing changed: a name or description past kMaxConfigTextBytes
    // (kConfigTextTooLong), a new entry while the list holds kMaxConfigNames
    // (kConfigNamesFull). The names reach every reply of the settings and the
    // document the next start reads, which a page's megabytes would outgrow;
    // both lists full of the longest texts, every byte a control byte the
    // reply quotes six times over, stay within a few MiB of a page's reply.
    static constexpr std::size_t kMaxConfigTextBytes = 256;
    static constexpr std::size_t kMaxConfigNames = 512;
    static constexpr int kConfigTextTooLong = 1;
    static constexpr int kConfigNamesFull = 2;
    // The reason a task gives for a refusal of the name setters.
    static std::string configNameRefusal(int code);
    int setConfigName(std::int32_t type, std::int32_t num, const std::string& name, const std::string& description);
    std::vector<ConfigName> getConfigNames() const;

    // ---- interfaces ----
    // Unlisted types: -1, -1, "", and 1 from the setters, nothing changed.
    std::int32_t getBaudrate(std::int32_t type) const;
    int changeBaudrate(std::int32_t type, std::int32_t baud);
    std::int32_t getInterfaceDataMode(std::int32_t type) const;
    int setInterfaceDataMode(std::int32_t type, std::int32_t mode);
    std::string getRecipe(std::int32_t type) const;
    // Loads <project folder>/<name> into the interface's transport and
    // records the name. 0, or the code of the kRecipeError record raised;
    // DocumentLinks::kNotAvailable (name kept, nothing raised) without
    // transports. On failure `reason`, when given, says why.
    // Reasons of a recipe name leaving the project folder and of an
    // interface without a transport.
    static constexpr const char* kRecipeOutside = "path outside the project folder";
    static constexpr const char* kNoTransport = "the interface has no transport";
    int changeRecipe(std::int32_t type, const std::string& name, std::string* reason = nullptr);

    // ---- recipe files in the project folder ----
    // 0, or the code of the file error raised (load 2822, save 2821, delete
    // 2820); a name that would leave the project folder raises that error too
    // and touches nothing. On failure `reason`, when given, says why.
    int requestRecipe(const std::string& name, std::string& content, std::string* reason = nullptr);
    int createRecipe(const std::string& name, const std::string& content, std::string* reason = nullptr);
    int deleteRecipe(const std::string& name, std::string* reason = nullptr);

    // ---- encoder ----
    std::int32_t getEncoderPara() const;
    void setEncoderPara(std::int32_t value);
    std::uint8_t getEncoderType() const;
    void setEncoderType(std::uint8_t type);

    // ---- tool board; the setters mirror into the tool-board operation ----
    int getToolReuseInterface(std::int32_t& mode, std::int32_t& parameter) const;
    int getSButtonFunction(std::int32_t& function) const;
    int getLEDBrightness(std::uint32_t& brightness) const;
    // Leaves `name` unchanged when there is no such entry.
    int getToolConfigName(std::int32_t type, std::int32_t num, std::string& name) const;
    // Index 0 output 1, 1 output 2; another index changes nothing, reads -1.
    std::int32_t getToolDigitalOutputMode(int index) const;
    int setToolDigitalOutputMode(int index, std::int32_t mode);
    int setLEDBrightness(std::uint32_t brightness);
    int setToolReuseInterface(std::int32_t mode, std::int32_t parameter);
    int setVariablePrefix(const std::string& prefix);
    int setSButtonFunction(std::int32_t function, const std::string& prefix);
    // As setConfigName on the tool's names (the same bounds), where type -1 is
    // an ordinary type.
    int setToolConfigName(std::int32_t type, std::int32_t num, const std::string& name,
                          const std::string& description);
    ToolBoardSetting getToolBoard() const;

    // ---- field-bus disconnection reactions (0 nothing, 1 pause, 2 stop) and EtherNet/IP ----
    // A bus other than kProfinet or kEthernetIP changes nothing and reads 0.
    void setDisconnectedTrigger(std::int32_t bus, std::int32_t reaction);
    std::int32_t getDisconnectedTrigger(std::int32_t bus) const;
    void changeEIPRecipe(const std::string& name);
    std::string getEIPRecipe() const;
    void setEIPEndian(std::int32_t code);
    std::int32_t getEIPEndian() const;

    // ---- collision ----
    void setCollisionParam(std::uint32_t level, bool resetMode, std::uint32_t response);
    std::int32_t getCollisionLevel() const;
    std::int32_t getCollisionResetMode() const;  // 0 or 1
    std::int32_t getCollisionResponse() const;

    // ---- force sensors and their sources ----
    std::array<std::int32_t, 3> getTcpOutputForce() const;
    ForceSensorSetting getEndSensor() const;
    void setEndSensor(const ForceSensorSetting& sensor);
    ForceSensorSetting getBaseSensor() const;
    void setBaseSensor(const ForceSensorSetting& sensor);

    // ---- default speeds, percent ----
    double getSpeed() const;
    void setSpeed(double percent);
    double getJogSpeed() const;
    void setJogSpeed(double percent);

    // ---- sockets ----
    // The loaded list, or after a write of the document the sockets open then.
    std::vector<SocketNode> getSocketNodes() const;
    // A node of the loaded list that could not be opened at start-up (its
    // port taken, no free slot, no management yet): written back with the
    // open ones until a load replaces the list, so that one failed start does
    // not lose a configured socket. A node of the same name that is open
    // when the document is written takes its place.
    void keepUnopenedSocket(const SocketNode& node);
    std::string getSocketServerRecipe() const;
    void setSocketServerRecipe(const std::string& name);

    // ---- brake test and switches ----
    BrakeTestConfigParam getBrakeTestConfigParam() const;
    void setBrakeTestTime(std::int32_t days);
    void setTButton(bool flag);
    bool getTButton() const;
    void setSButton(bool flag);
    bool getSButton() const;
    void setElasticCompActive(bool flag);
    bool getElasticCompActive() const;
    void setPowerOnPosVerificationActive(bool flag);
    bool getPowerOnPosVerificationActive() const;

    // ---- analog modes; index 0 to 3, another index changes nothing and reads -1 ----
    void setAnalogOutputMode(int index, std::int32_t mode);
    std::int32_t getAnalogOutputMode(int index) const;
    void setAnalogInputMode(int index, std::int32_t mode);
    std::int32_t getAnalogInputMode(int index) const;

    // ---- plugins and synchronised moves ----
    void syncEnablePluginList(const std::vector<std::string>& list);
    void getEnablePluginList(std::vector<std::string>& list) const;
    int setSyncMoveParams(bool active, std::int32_t mode, const std::string& ip);
    void getSyncMoveParams(bool& active, std::int32_t& mode, std::string& ip) const;
    int setSyncMoveCalib(const PoseVector& calib);
    PoseVector getSyncMoveCalib() const;

    // ---- teaching, zones, operation modes, singularity ----
    // The records as loaded; saving writes the process-wide ones instead.
    HandTeachParam getHandteachParam() const;
    ForceTeachParam getForceteachParam() const;
    void setInterferenceZoneParam(const Zones& zones);
    void getInterferenceZoneParam(Zones& zones) const;
    void setManualAutoModeConfig(const ManualAutoModeConfig& config);
    ManualAutoModeConfig getManualAutoModeConfig() const;
    void setRobot6SingularParam(const RobotMotionPara::Robot6Singular_para& param);
    RobotMotionPara::Robot6Singular_para getRobot6SingularParam() const;

private:
    struct SyncMove {
        bool active = false;
        std::int32_t mode = 0;
        std::string ip;
        PoseVector calib{};
    };

    struct Settings {
        bool autologin = false;
        std::string default_program;
        std::string current_program;
        std::vector<double> init_point;
        std::vector<std::int32_t> io_config_input;
        std::vector<std::string> io_fun_input_path;
        std::vector<std::int32_t> io_config_output;
        std::vector<std::int32_t> register_input;
        std::vector<std::string> register_fun_input_path;
        std::vector<std::int32_t> register_output;
        std::vector<ConfigName> config_name;
        std::map<std::int32_t, std::int32_t> baudrate;
        std::map<std::int32_t, std::string> recipe;
        std::map<std::int32_t, std::vector<std::int32_t>> config_param;
        std::uint8_t encoder_type = 0;
        std::int32_t encoder_para = 0;
        ToolBoardSetting tool_board;
        std::int32_t profinet_reaction = 0;
        std::int32_t ethernet_reaction = 0;
        std::string eip_recipe;
        std::int32_t eip_endian = 0;
        std::int32_t collision_level = 0;
        bool collision_reset_mode = false;
        std::int32_t collision_response = 0;
        std::array<std::int32_t, 3> tcp_output_force{1, 2, 0};
        ForceSensorSetting end_sensor;
        ForceSensorSetting base_sensor;
        double speed = 70.0;
        double jog_speed = 70.0;
        std::vector<SocketNode> socket;
        std::string socket_server_recipe;
        BrakeTestConfigParam brake_test;
        bool t_button = true;
        bool s_button = true;
        bool elastic_comp_active = false;
        bool power_on_pos_verification_active = true;
        std::array<std::int32_t, kAnalogModes> analog_input_mode{};
        std::array<std::int32_t, kAnalogModes> analog_output_mode{};
        std::vector<std::string> enable_plugin_list;
        SyncMove sync_move;
        HandTeachParam hand_teach;
        ForceTeachParam force_teach;
        Zones zones;
        ManualAutoModeConfig manual_auto;
        RobotMotionPara::Robot6Singular_para singular;
        // Kept here only while no robot model exists to hold it.
        std::int32_t sensor_reset_time = 0;
    };

    // Reads the file's settings over `s` (steps of the load, in order).
    static void readSettings(const rapidjson::Value& root, Settings& s, IOBoardSettings& ioBoard);
    // Sets the process-wide values the load feeds; setting mutex held.
    static void applyProcessWide(const rapidjson::Value& root, const Settings& s);

    std::shared_ptr<DocumentLinks> handoffs() const;
    // Hands the tool-board settings copied at generation `generation` on,
    // unless a later copy has been handed on already.
    void mirror(const ToolBoardSetting& copy, std::uint64_t generation);
    // Copies the tool board for mirroring; setting mutex held.
    std::uint64_t nextMirror(ToolBoardSetting& copy);
    // Runs `change` on the tool board under the setting mutex and mirrors
    // when it reports a change. Always 0.
    int changeToolBoard(const std::function<bool(ToolBoardSetting&)>& change);
    static bool editNames(std::vector<ConfigName>& names, std::int32_t type, std::int32_t num,
                          const std::string& name, const std::string& description);
    // 0 when editNames may make the change, else the refusal code.
    static int namesRefusal(const std::vector<ConfigName>& names, std::int32_t type, std::int32_t num,
                            const std::string& name, const std::string& description);
    // <project folder>/<name>, refused (false) for a name that would leave it.
    static bool recipePath(const std::string& name, std::string& path);

    mutable std::recursive_mutex m_setting_mu;  // the setting mutex
    Settings m_s;

    std::mutex m_mirror_mu;  // orders the mirror hand-offs
    std::uint64_t m_mirror_generation = 0;  // under m_setting_mu
    std::vector<SocketNode> m_unopened_sockets;  // under m_setting_mu; cleared by every load
    std::uint64_t m_mirrored = 0;           // under m_mirror_mu

    std::mutex m_recipe_mu;  // one recipe change at a time, transport and name in step

    std::shared_ptr<DocumentLinks> m_handoffs;  // atomic access
};

}  // namespace rc::control
