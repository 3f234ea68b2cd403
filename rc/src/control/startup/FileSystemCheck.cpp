#include "control/startup/FileSystemCheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PreInit.h"
#include "control/base/GlobalValue.h"

namespace rc::control {
namespace {

// Default cloud-broker account (installation settings).
std::mutex g_cloudMutex;
std::string g_cloudAddress = "tcp://mqtt.valtor-cloud.com:1883";
std::string g_cloudPassword = "vt20cld";

// Small builders for the default texts. Numbers are given as text so that
// every value keeps exactly the form the readers and checksums expect
// (300.0 stays 300.0, 0 stays 0).
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string key(const std::string& name, const std::string& value) { return quoted(name) + ":" + value; }

std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ",";
        out += part;
    }
    return out;
}

std::string object(std::initializer_list<std::string> members) { return "{" + join(members) + "}"; }

std::string list(std::initializer_list<std::string> items) { return "[" + join(items) + "]"; }

std::string repeated(const std::string& item, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + item;
    return out + "]";
}

// Six joint values followed by the unused seventh slot.
std::string joints(std::initializer_list<std::string> six) {
    std::string out = "[";
    for (const auto& v : six) out += v + ",";
    return out + "0.0]";
}

std::string joints(const std::string& all) { return joints({all, all, all, all, all, all}); }

struct LegacyModel {
    const char* maxPower;
    std::initializer_list<std::string> normalSpeed;
    std::initializer_list<std::string> normalForce;
    std::initializer_list<std::string> reduceSpeed;
    std::initializer_list<std::string> reduceForce;
    const char* checksum;
};

std::string monitor(const std::string& tcpSpeed, const std::string& tcpForce, const std::string& power,
                    std::initializer_list<std::string> speed, std::initializer_list<std::string> force) {
    return object({key("max_tcp_speed", tcpSpeed), key("max_tcp_force", tcpForce), key("max_elbow_speed", tcpSpeed),
                   key("max_elbow_force", tcpForce), key("max_power", power), key("max_momentum", "50.0"),
                   key("max_collision_force", "150.0"), key("joint_pos_limit_max", joints("6.2831")),
                   key("joint_pos_limit_min", joints("-6.2831")), key("joint_speed_limit", joints(speed)),
                   key("joint_force_limit", joints(force))});
}

std::string legacySafetyIO() {
    return join({key("protective_stop_reset_input", "255"), key("automode_protective_stop_input", "255"),
                 key("automode_protective_stop_reset_input", "255"), key("reduce_mode_input", "255"),
                 key("protective_stop_output", "255"), key("automode_protective_stop_output", "255"),
                 key("reduce_mode_output", "255")});
}

std::string safetyHardware() {
    return object({key("robot_operation_mode", "false"), key("enable_device", "false")});
}

std::string legacySafety(const LegacyModel& m) {
    const auto tcp = [](const char* name) {
        return object({key("name", quoted(name)), key("xyz", repeated("0.0", 3))});
    };
    const auto plane = [](int n) {
        return object({key("name", quoted("plane_" + std::to_string(n))), key("param", "[0.0,0.0,0.0,0.0,1.0]"),
                       key("config", object({key("name", "\"\""), key("axis", "0"), key("offset", "0.0")}))});
    };
    return object({key("tcp_offset", list({tcp("tcp_1"), tcp("tcp_2"), tcp("tcp_3")})),
                   key("safetyplane", list({plane(1), plane(2), plane(3), plane(4), plane(5), plane(6)})),
                   key("safetyIO", "{" + legacySafetyIO() + "}"), key("safety_hardware", safetyHardware()),
                   key("normal_monitor", monitor("2.5", "300.0", m.maxPower, m.normalSpeed, m.normalForce)),
                   key("reduce_monitor", monitor("0.25", "150.0", "1000.0", m.reduceSpeed, m.reduceForce)),
                   key("checksum", m.checksum)});
}

std::string robotMonitor(const char* tcpSpeed, const char* tcpForce, const char* elbowSpeed, const char* elbowForce,
                         const char* power, const char* momentum) {
    return object({key("max_tcp_speed", tcpSpeed), key("max_tcp_force", tcpForce), key("max_elbow_speed", elbowSpeed),
                   key("max_elbow_force", elbowForce), key("max_power", power), key("max_momentum", momentum)});
}

std::string safety5in1() {
    const auto tcp = [](int n) {
        return object({key("name", quoted("tcp_" + std::to_string(n))), key("xyz", repeated("0.0", 3)),
                       key("rpy", repeated("0.0", 3)), key("radius", "0.0"), key("config", "{\"ref\":\"\"}")});
    };
    const auto zone = [](int n, const std::string& param) {
        return object({key("name", quoted("zone_" + std::to_string(n))), key("param", param), key("tolerance", "0.05"),
                       key("type", "0"), key("action", "0"), key("elbow_enable", "false"), key("elbow_radius", "0.0"),
                       key("config", object({key("ref", "\"world\""), key("param", "[0.0,0.0]")}))});
    };
    const auto orient = [](int n) {
        return object({key("name", quoted("orient_" + std::to_string(n))), key("ijk", repeated("0.0", 3)),
                       key("range", "0.0872"), key("tolerance", "0.052"), key("action", "0"),
                       key("config", "{\"ref\":\"\"}")});
    };
    const std::string feature =
        object({key("name", "\"\""), key("tcp", repeated("false", 3)), key("safety_orientation_zone", repeated("false", 3)),
                key("safety_zone", repeated("false", 6))});
    const std::string zeros9 = repeated("0.0", 9);
    return object(
        {key("tcp_offset", list({tcp(1), tcp(2), tcp(3)})),
         key("safety_zone", list({zone(1, "[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0]"),
                                  zone(2, "[0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0]"), zone(3, zeros9), zone(4, zeros9),
                                  zone(5, zeros9), zone(6, zeros9)})),
         key("safety_orientation_zone", list({orient(1), orient(2), orient(3)})),
         key("safety_feature_config", list({feature, feature, feature, feature, feature})),
         key("safety_home_position", object({key("tolerance", "0.0"), key("joint_position", repeated("0.0", 7))})),
         key("safetyIO", "{" + legacySafetyIO() + "," +
                             join({key("safety_feature_config1_enable_input", "0"),
                                   key("safety_feature_config2_enable_input", "255"),
                                   key("safety_feature_config3_enable_input", "255"),
                                   key("safety_home_position_output", "255")}) +
                             "}"),
         key("safety_hardware", safetyHardware()),
         key("normal_robot_monitor", robotMonitor("2.5", "300.0", "2.5", "300.0", "2750.0", "50.0")),
         key("reduce_robot_monitor", robotMonitor("0.25", "150.0", "0.25", "150.0", "1000.0", "50.0")),
         key("robot_monitor_tolerance", robotMonitor("0.05", "5.0", "0.05", "5.0", "10.0", "10.0")),
         key("robot_monitor_window", robotMonitor("0.1", "0.1", "0.1", "0.1", "0.1", "0.1")),
         key("safety_manual", object({key("max_tcp_speed", "0.25"), key("max_tcp_speed_tolerance", "0.02"),
                                      key("max_tcp_speed_window", "0.01")})),
         key("collision_level_normal", "3.0"), key("collision_level_reduce", "0.0"), key("collision_action", "0"),
         key("normal_joint_monitor",
             object({key("joint_pos_limit_max", joints("6.2831")), key("joint_pos_limit_min", joints("-6.2831")),
                     key("joint_speed_limit", joints({"3.1415", "3.1415", "3.9269", "3.9269", "3.9269", "3.9269"})),
                     key("joint_torque_limit", joints({"450.0", "450.0", "205.0", "75.0", "75.0", "75.0"}))})),
         key("reduce_joint_monitor",
             object({key("joint_pos_limit_max", joints("6.2831")), key("joint_pos_limit_min", joints("-6.2831")),
                     key("joint_speed_limit", joints({"0.7853", "0.7853", "0.8726", "0.8726", "0.8726", "0.8726"})),
                     key("joint_torque_limit", joints({"250.0", "250.0", "150.0", "50.0", "50.0", "50.0"}))})),
         key("joint_pos_limit_tolerance", "0.0869"), key("joint_speed_limit_tolerance", "0.15"),
         key("joint_speed_limit_window", "0.1"), key("joint_torque_limit_tolerance", "5.0"),
         key("joint_torque_limit_window", "10.0"), key("checksum", "51395")});
}

std::string sensorParameters(const std::string& matrix) {
    return object({key("mass", "0"), key("transform_matrix", matrix), key("zero_bias", repeated("0.0", 6)),
                   key("protection_force_torque", repeated("0.0", 6))});
}

std::string matrix6(bool identity) {
    std::string out = "[";
    for (int i = 0; i < 36; ++i) {
        const bool one = identity ? (i % 7 == 0) : (i == 0);
        out += std::string(i ? "," : "") + (one ? "1.0" : "0.0");
    }
    return out + "]";
}

// Creates an empty file readable by its owner only, so that the secret
// written into it afterwards is never visible to others.
void createPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

void FileSystemCheck::setCloudBrokerDefaults(const std::string& address, const std::string& password) {
    std::lock_guard<std::mutex> lock(g_cloudMutex);
    g_cloudAddress = address;
    g_cloudPassword = password;
}

std::string FileSystemCheck::cloudBrokerAddress() {
    std::lock_guard<std::mutex> lock(g_cloudMutex);
    return g_cloudAddress;
}

std::string FileSystemCheck::home() { return FileSystem::getInstance()->getParentPath(); }

std::string FileSystemCheck::util() { return FileSystem::getInstance()->getUtilPath(); }

int FileSystemCheck::checkAndCreate(const std::string& path, bool isFile, const ContentProvider& content) {
    if (FileOperation::fileIsExist(path) == 0) return 0;
    if (isFile) return FileOperation::saveFile(path, content ? content() : std::string());
    return FileOperation::createDirectory(path);
}

int FileSystemCheck::check() {
    const std::string h = home();
    const std::string u = util();
    const std::string cloudPath = u + "/cloudMqtt.json";
    if (FileOperation::fileIsExist(cloudPath) != 0) {
        createPrivateFile(cloudPath);
        FileOperation::saveFile(cloudPath, cloudMqttContent());
    }
    checkAndCreate(u + "/cloudVarList.json", true, [this] { return cloudVarListContent(); });
    checkAndCreate(u + "/sensor_config.json", true, [this] { return sensorConfigContent(); });
    checkAndCreate(h + "/safety_template", false, {});
    checkAndCreate(h + "/logs/brake_test.log", true, {});
    checkAndCreate(h + "/plugins_custom", false, {});
    checkAndCreate(h + "/.temp", false, {});
    struct Model {
        const char* name;
        std::string (FileSystemCheck::*legacy)();
        std::string (FileSystemCheck::*fiveInOne)();
    };
    const Model models[] = {
        {"tnv3", &FileSystemCheck::tnv3SafetyContent, &FileSystemCheck::tnv3Safety2Content},
        {"tnv5", &FileSystemCheck::tnv5SafetyContent, &FileSystemCheck::tnv5Safety2Content},
        {"tnv10", &FileSystemCheck::tnv10SafetyContent, &FileSystemCheck::tnv10Safety2Content},
        {"tnv14", &FileSystemCheck::tnv14SafetyContent, &FileSystemCheck::tnv14Safety2Content},
        {"tnv20", &FileSystemCheck::tnv20SafetyContent, &FileSystemCheck::tnv20Safety2Content},
    };
    for (const auto& model : models) {
        const std::string folder = h + "/safety_template/" + model.name;
        checkAndCreate(folder, false, {});
        checkAndCreate(folder + "/safety.json", true, [this, &model] { return (this->*model.legacy)(); });
        checkAndCreate(folder + "/safety_2.json", true, [this, &model] { return (this->*model.fiveInOne)(); });
    }
    checkAndCreate(h + "/topology", false, {});
    checkAndCreate(h + "/logs/diagnosis", false, {});
    checkAndCreate(h + "/logs/ecmaster", false, {});
    return 0;
}

void FileSystemCheck::checkControllerType() {
    const std::string path = home() + "/pre_init.json";
    if (FileOperation::fileIsExist(path) != 0) {
        checkAndCreate(path, true, [this] { return preInit(); });
        GlobalValue::s_controller_type = 0;
        GlobalValue::s_util_file = "util";
        return;
    }
    auto doc = FileSystem::getInstance()->getPreInit();
    doc->setControllerType(0);  // a file without the key means generation 0
    try {
        doc->readFromFile(path.c_str());
    } catch (...) {
        // the read has raised its file error; an unusable file counts as type 1
        doc->setControllerType(1);
    }
    switch (doc->getControllerType()) {
        case 1:
            GlobalValue::s_controller_type = 0;
            GlobalValue::s_util_file = "util";
            break;
        case 2:
            GlobalValue::s_controller_type = 1;
            GlobalValue::s_util_file = "util_2";
            break;
        case 3:
            GlobalValue::s_controller_type = 2;
            GlobalValue::s_util_file = "util_3";
            break;
        default:
            break;
    }
}

void FileSystemCheck::checkSafety2File(const std::string& project) {
    const std::string h = home();
    const std::string folder = h + "/project/" + project;
    if (FileOperation::fileIsExist(folder + "/safety_2.json") != 0) {
        const std::string from = h + "/project/template/safety_2.json";
        // a missing template or project folder leaves the file missing, unreported
        if (FileOperation::fileIsExist(from) == 0) FileOperation::copyFile(from, folder + "/safety_2.json", false);
    }
    checkAndCreate(folder + "/event_action.json", true, [this] { return eventsActions(); });
}

void FileSystemCheck::checkAdaptiveFrictionParamFile(const std::string& configName) {
    checkAndCreate(util() + "/" + configName + "/config/AdaptiveFrictionParam.json", true,
                   [this] { return adaptiveFrictionParamContent(); });
}

void FileSystemCheck::checkEventPop(const std::string& project) {
    checkAndCreate(home() + "/project/" + project + "/pop_event.jspf", true, [this] { return createEventPop(); });
}

std::string FileSystemCheck::cloudMqttContent() {
    std::string address, password;
    {
        std::lock_guard<std::mutex> lock(g_cloudMutex);
        address = g_cloudAddress;
        password = g_cloudPassword;
    }
    return object({key("update", "false"), key("available", "true"), key("version", "\"1.1.0\""),
                   key("mqtt_address", quoted(address)), key("mqtt_clientid", "\"sn\""),
                   key("mqtt_username", "\"valtor\""), key("mqtt_pwd", quoted(password))});
}

std::string FileSystemCheck::cloudVarListContent() {
    std::string out = "{\"freq\":10";
    for (const char* name : {"joint", "joint_tem", "joint_current", "joint_voltage", "cartesian", "cartesian_base",
                             "cartesian_world", "tool_offset", "tool_load", "servo_ready", "robot_state",
                             "robot_control_mode", "simulation", "robot_safety_mode", "program_state", "run_time",
                             "total_run_time"}) {
        out += "," + key(name, "1");
    }
    return out + "}";
}

std::string FileSystemCheck::sensorConfigContent() {
    return object({key("base_sensor_parameters", sensorParameters(matrix6(false))),
                   key("end_sensor_parameters", sensorParameters(matrix6(true)))});
}

std::string FileSystemCheck::tnv3SafetyContent() {
    return legacySafety({"1250.0",
                         {"3.9269", "3.9269", "3.9269", "6.2831", "6.2831", "6.2831"},
                         {"75.0", "75.0", "40.0", "12.0", "12.0", "12.0"},
                         {"0.8726", "0.8726", "0.8726", "1.5707", "1.5707", "1.5707"},
                         {"50.0", "50.0", "20.0", "9.0", "9.0", "9.0"},
                         "47626"});
}

std::string FileSystemCheck::tnv5SafetyContent() {
    return legacySafety({"1800.0",
                         {"3.9269", "3.9269", "3.9269", "3.9269", "3.9269", "3.9269"},
                         {"205.0", "205.0", "205.0", "40.0", "40.0", "40.0"},
                         {"0.8726", "0.8726", "0.8726", "0.8726", "0.8726", "0.8726"},
                         {"150.0", "150.0", "150.0", "20.0", "20.0", "20.0"},
                         "58522"});
}

std::string FileSystemCheck::tnv10SafetyContent() {
    return legacySafety({"2750.0",
                         {"3.1415", "3.1415", "3.9269", "3.9269", "3.9269", "3.9269"},
                         {"450.0", "450.0", "205.0", "75.0", "75.0", "75.0"},
                         {"0.7853", "0.7853", "0.8726", "0.8726", "0.8726", "0.8726"},
                         {"250.0", "250.0", "150.0", "50.0", "50.0", "50.0"},
                         "32024"});
}

std::string FileSystemCheck::tnv14SafetyContent() {
    return legacySafety({"2750.0",
                         {"2.0943", "2.0943", "3.1415", "3.9269", "3.9269", "3.9269"},
                         {"840.0", "840.0", "430.0", "205.0", "205.0", "205.0"},
                         {"0.5235", "0.5235", "0.7853", "0.8726", "0.8726", "0.8726"},
                         {"400.0", "400.0", "200.0", "100.0", "100.0", "100.0"},
                         "49686"});
}

std::string FileSystemCheck::tnv20SafetyContent() { return tnv14SafetyContent(); }

std::string FileSystemCheck::tnv3Safety2Content() { return safety5in1(); }
std::string FileSystemCheck::tnv5Safety2Content() { return safety5in1(); }
std::string FileSystemCheck::tnv10Safety2Content() { return safety5in1(); }
std::string FileSystemCheck::tnv14Safety2Content() { return safety5in1(); }
std::string FileSystemCheck::tnv20Safety2Content() { return safety5in1(); }

std::string FileSystemCheck::preInit() { return "{\"controller_type\":1}"; }

std::string FileSystemCheck::eventsActions() { return "{\"events\":[]}"; }

std::string FileSystemCheck::adaptiveFrictionParamContent() { return "{}"; }

std::string FileSystemCheck::createEventPop() {
    const std::string wait =
        object({key("id", "\"bJvg9gHdi\""), key("tag", "\"Wait\""), key("expanded", "false"), key("disabled", "false"),
                key("params", object({key("type", "\"delay\""), key("var", "\"\""), key("val", "100"),
                                      key("comment", "\"\""), key("expr", "\"\"")}))});
    const std::string mainModule = object({key("tag", "\"Main\""), key("name", "\"Main\""), key("repeat", "true"),
                                           key("tasks", list({wait})), key("expanded", "true")});
    return object({key("name", "\"oth.jspf\""), key("modules", list({mainModule})), key("variables", "[]"),
                   key("plugins", "[]")});
}

}  // namespace rc::control
