/*
 * Fills the controller's folders with the default files and directories used from start-up on,
 * keeping files that exist. check() first clears the remains of interrupted saves, then walks a
 * fixed list of paths; a missing one is made, mostly through checkAndCreate, which asks a content
 * function for the text only at that point. The texts are trees of Json values put together by
 * small helpers and written out by text(). checkControllerType() maps the type stored in
 * pre_init.json onto two GlobalValue fields. The remaining checks add defaults to one project or
 * configuration, whose name must first resolve to a folder.
 */
#include "control/startup/FileSystemCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/UpdateParam.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/OwnDocuments.h"
#include "control/filesystem/PreInit.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"

namespace rc::control {
namespace {

// File error number of a file that could not be written.
constexpr std::uint32_t kSaveFileError = 2821;

// How deep documents lie in the document folders
// (<home>/project/<project>/workcell/workcell.json, <util>/<model>/config/...).
constexpr int kDocumentDepth = 4;
// How deep the sub-folders of every project's program-file folders are
// searched for saves a kill cut short.
constexpr int kProgramDepth = 16;

// Default cloud-broker account (installation settings).
std::mutex g_cloudMutex;
std::string g_cloudAddress = "tcp://mqtt.valtor-cloud.com:1883";
std::string g_cloudPassword = "vt20cld";

// The default texts are built as values and written through the JSON
// writer, so that every text (a password with a quote or a backslash) is
// escaped. Reals are written with a decimal point (300.0 stays 300.0, as the
// readers and checksums expect), whole numbers without (0 stays 0).
class Json {
public:
    // The constructors are implicit, which lets the nested brace lists below mix numbers, texts
    // and finished values: {"freq", 10} becomes a key with an Int. The C++ type of the argument
    // picks the JSON form, so 0 and 0.0 give different texts.
    Json(bool v) : m_type(Type::Bool), m_bool(v) {}
    Json(int v) : m_type(Type::Int), m_int(v) {}
    Json(double v) : m_type(Type::Real), m_real(v) {}
    // Needed beside the std::string constructor: without it a string literal would turn into a
    // bool, a built-in conversion that wins over the one to std::string, and would be written as
    // true.
    Json(const char* v) : m_type(Type::Text), m_text(v) {}
    Json(std::string v) : m_type(Type::Text), m_text(std::move(v)) {}

    // Splits the pairs into m_keys and m_items, where entry i of one belongs to entry i of the
    // other. Members keep the order they are given in, and a repeated key would be written twice.
    static Json makeObject(std::vector<std::pair<std::string, Json>> members) {
        Json j(Type::Object);
        for (auto& m : members) {
            j.m_keys.push_back(std::move(m.first));
            j.m_items.push_back(std::move(m.second));
        }
        return j;
    }
    static Json makeArray(std::vector<Json> items) {
        Json j(Type::Array);
        j.m_items = std::move(items);
        return j;
    }

    // Walks the tree depth first and stops at the first call the writer refuses, such as a Real
    // that is NaN or infinite, which JSON cannot hold. The false then travels up through the
    // enclosing objects and arrays.
    bool write(rapidjson::Writer<rapidjson::StringBuffer>& w) const {
        switch (m_type) {
            case Type::Bool: return w.Bool(m_bool);
            case Type::Int: return w.Int(m_int);
            case Type::Real: return w.Double(m_real);
            case Type::Text: return w.String(m_text.data(), static_cast<rapidjson::SizeType>(m_text.size()));
            case Type::Object:
                if (!w.StartObject()) return false;
                for (std::size_t i = 0; i < m_items.size(); ++i) {
                    if (!w.Key(m_keys[i].data(), static_cast<rapidjson::SizeType>(m_keys[i].size())) ||
                        !m_items[i].write(w))
                        return false;
                }
                return w.EndObject();
            case Type::Array:
                if (!w.StartArray()) return false;
                for (const Json& item : m_items) {
                    if (!item.write(w)) return false;
                }
                return w.EndArray();
        }
        // No listed Type gets here; the function still needs a value after the switch.
        return false;
    }

private:
    enum class Type { Bool, Int, Real, Text, Object, Array };
    explicit Json(Type t) : m_type(t) {}

    // m_type decides which of the members below has a meaning: m_items serves Object and Array,
    // m_keys Object alone, and the others keep their defaults.
    Type m_type;
    bool m_bool = false;
    int m_int = 0;
    double m_real = 0.0;
    std::string m_text;
    std::vector<std::string> m_keys;
    std::vector<Json> m_items;
};

using Members = std::vector<std::pair<std::string, Json>>;

Json object(Members members) { return Json::makeObject(std::move(members)); }

// An empty list is allowed and is written as [].
Json list(std::vector<Json> items) { return Json::makeArray(std::move(items)); }

// repeated(0.0, 3) is written as [0.0,0.0,0.0]. The count must not be negative, as the cast would
// turn it into a huge size.
Json repeated(const Json& item, int count) { return list(std::vector<Json>(static_cast<std::size_t>(count), item)); }

// Gives the tree as one compact line, for example {"events":[]}. The text is copied out with its
// length, since the buffer ends with the function.
std::string text(const Json& value) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    value.write(writer);
    return std::string(buf.GetString(), buf.GetSize());
}

using ArmJointValues = std::array<double, v::common::kArmJoints>;

// The arm's joint values followed by the unused seventh slot: the stored
// per-joint record.
Json joints(const ArmJointValues& values) {
    // Stops the build if a record is no longer the arm's joints plus one; the single 0.0 appended
    // below would then give the wrong number of entries.
    static_assert(v::common::kArmJoints + 1 == v::common::kRecordJoints, "a stored joint record: the arm, one slot");
    std::vector<Json> items(values.begin(), values.end());
    items.emplace_back(0.0);
    return list(std::move(items));
}

// One value for all arm joints. The spare slot still gets 0.0, so the list from joints(6.2831)
// ends in 0.0.
Json joints(double all) {
    ArmJointValues values;
    values.fill(all);
    return joints(values);
}

// What differs between the models' legacy documents; legacySafety supplies the rest. The content
// functions fill it by position, and four neighbouring fields share one type, so a changed field
// order would still compile and swap the limits. The checksum is a given number that nothing here
// works out from the values: editing a limit leaves it as it was.
struct LegacyModel {
    double maxPower;
    ArmJointValues normalSpeed;
    ArmJointValues normalForce;
    ArmJointValues reduceSpeed;
    ArmJointValues reduceForce;
    int checksum;
};

// One monitor block of the legacy document. The TCP's speed and force limits are written for the
// elbow as well, while momentum, collision force and joint position limits are the same for all
// models and for both the normal and the reduced block.
Json monitor(double tcpSpeed, double tcpForce, double power, const ArmJointValues& speed,
             const ArmJointValues& force) {
    return object({{"max_tcp_speed", tcpSpeed},
                   {"max_tcp_force", tcpForce},
                   {"max_elbow_speed", tcpSpeed},
                   {"max_elbow_force", tcpForce},
                   {"max_power", power},
                   {"max_momentum", 50.0},
                   {"max_collision_force", 150.0},
                   {"joint_pos_limit_max", joints(6.2831)},
                   {"joint_pos_limit_min", joints(-6.2831)},
                   {"joint_speed_limit", joints(speed)},
                   {"joint_force_limit", joints(force)}});
}

// The number written for the safety signals of the default documents, apart from
// safety_feature_config1_enable_input, which gets 0.
constexpr int kUnusedIO = 255;

// Returned as members and not as a finished object, because safety5in1 appends four more signals
// to the same list.
Members legacySafetyIO() {
    return {{"protective_stop_reset_input", kUnusedIO},   {"automode_protective_stop_input", kUnusedIO},
            {"automode_protective_stop_reset_input", kUnusedIO}, {"reduce_mode_input", kUnusedIO},
            {"protective_stop_output", kUnusedIO},        {"automode_protective_stop_output", kUnusedIO},
            {"reduce_mode_output", kUnusedIO}};
}

Json safetyHardware() { return object({{"robot_operation_mode", false}, {"enable_device", false}}); }

// numbered("tcp_", 2) gives "tcp_2".
std::string numbered(const char* prefix, int n) { return prefix + std::to_string(n); }

// Puts a model's values into the fixed frame of the legacy document. The model sets the normal
// power, the joint speed and force limits and the checksum; the TCP limits and the reduced power
// of 1000.0 do not depend on it.
Json legacySafety(const LegacyModel& m) {
    const auto tcp = [](int n) { return object({{"name", numbered("tcp_", n)}, {"xyz", repeated(0.0, 3)}}); };
    const auto plane = [](int n) {
        return object({{"name", numbered("plane_", n)},
                       {"param", list({0.0, 0.0, 0.0, 0.0, 1.0})},
                       {"config", object({{"name", ""}, {"axis", 0}, {"offset", 0.0}})}});
    };
    return object({{"tcp_offset", list({tcp(1), tcp(2), tcp(3)})},
                   {"safetyplane", list({plane(1), plane(2), plane(3), plane(4), plane(5), plane(6)})},
                   {"safetyIO", object(legacySafetyIO())},
                   {"safety_hardware", safetyHardware()},
                   {"normal_monitor", monitor(2.5, 300.0, m.maxPower, m.normalSpeed, m.normalForce)},
                   {"reduce_monitor", monitor(0.25, 150.0, 1000.0, m.reduceSpeed, m.reduceForce)},
                   {"checksum", m.checksum}});
}

// Unlike monitor(), this takes the elbow limits separately from the TCP's. The same field names
// serve four blocks of the 5-in-1 document: the normal limits, the reduced limits, their
// tolerances and their windows.
Json robotMonitor(double tcpSpeed, double tcpForce, double elbowSpeed, double elbowForce, double power,
                  double momentum) {
    return object({{"max_tcp_speed", tcpSpeed},
                   {"max_tcp_force", tcpForce},
                   {"max_elbow_speed", elbowSpeed},
                   {"max_elbow_force", elbowForce},
                   {"max_power", power},
                   {"max_momentum", momentum}});
}

// The 5-in-1 default, without a model parameter: each model gets this same text. Its joint limits
// repeat the numbers of tnv10SafetyContent, with the force values standing as torque limits, for
// example 450.0 for the first two joints. Its checksum is a fixed number too and does not follow
// an edit.
Json safety5in1() {
    const auto tcp = [](int n) {
        return object({{"name", numbered("tcp_", n)},
                       {"xyz", repeated(0.0, 3)},
                       {"rpy", repeated(0.0, 3)},
                       {"radius", 0.0},
                       {"config", object({{"ref", ""}})}});
    };
    // The parameter list is taken by value, so a list made in the call is moved in, while zeros9
    // is copied for each of the four zones that use it.
    const auto zone = [](int n, Json param) {
        return object({{"name", numbered("zone_", n)},
                       {"param", std::move(param)},
                       {"tolerance", 0.05},
                       {"type", 0},
                       {"action", 0},
                       {"elbow_enable", false},
                       {"elbow_radius", 0.0},
                       {"config", object({{"ref", "world"}, {"param", list({0.0, 0.0})}})}});
    };
    const auto orient = [](int n) {
        return object({{"name", numbered("orient_", n)},
                       {"ijk", repeated(0.0, 3)},
                       {"range", 0.0872},
                       {"tolerance", 0.052},
                       {"action", 0},
                       {"config", object({{"ref", ""}})}});
    };
    // Built once and copied into all five slots. The flag lists have one entry for each item
    // defined in this document: three TCPs, three orientation zones and six safety zones, all
    // switched off.
    const Json feature = object({{"name", ""},
                                 {"tcp", repeated(false, 3)},
                                 {"safety_orientation_zone", repeated(false, 3)},
                                 {"safety_zone", repeated(false, 6)}});
    const Json zeros9 = repeated(0.0, 9);
    // Starting from the legacy list keeps the shared signals under the same names in both
    // documents; the 5-in-1 signals follow at the end.
    Members io = legacySafetyIO();
    io.insert(io.end(), {{"safety_feature_config1_enable_input", 0},
                         {"safety_feature_config2_enable_input", kUnusedIO},
                         {"safety_feature_config3_enable_input", kUnusedIO},
                         {"safety_home_position_output", kUnusedIO}});
    return object(
        {{"tcp_offset", list({tcp(1), tcp(2), tcp(3)})},
         {"safety_zone", list({zone(1, list({1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0})),
                               zone(2, list({0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0})), zone(3, zeros9),
                               zone(4, zeros9), zone(5, zeros9), zone(6, zeros9)})},
         {"safety_orientation_zone", list({orient(1), orient(2), orient(3)})},
         {"safety_feature_config", list({feature, feature, feature, feature, feature})},
         {"safety_home_position", object({{"tolerance", 0.0}, {"joint_position", repeated(0.0, 7)}})},
         {"safetyIO", object(std::move(io))},
         {"safety_hardware", safetyHardware()},
         {"normal_robot_monitor", robotMonitor(2.5, 300.0, 2.5, 300.0, 2750.0, 50.0)},
         {"reduce_robot_monitor", robotMonitor(0.25, 150.0, 0.25, 150.0, 1000.0, 50.0)},
         {"robot_monitor_tolerance", robotMonitor(0.05, 5.0, 0.05, 5.0, 10.0, 10.0)},
         {"robot_monitor_window", robotMonitor(0.1, 0.1, 0.1, 0.1, 0.1, 0.1)},
         {"safety_manual",
          object({{"max_tcp_speed", 0.25}, {"max_tcp_speed_tolerance", 0.02}, {"max_tcp_speed_window", 0.01}})},
         {"collision_level_normal", 3.0},
         {"collision_level_reduce", 0.0},
         {"collision_action", 0},
         {"normal_joint_monitor", object({{"joint_pos_limit_max", joints(6.2831)},
                                          {"joint_pos_limit_min", joints(-6.2831)},
                                          {"joint_speed_limit", joints({3.1415, 3.1415, 3.9269, 3.9269, 3.9269, 3.9269})},
                                          {"joint_torque_limit", joints({450.0, 450.0, 205.0, 75.0, 75.0, 75.0})}})},
         {"reduce_joint_monitor", object({{"joint_pos_limit_max", joints(6.2831)},
                                          {"joint_pos_limit_min", joints(-6.2831)},
                                          {"joint_speed_limit", joints({0.7853, 0.7853, 0.8726, 0.8726, 0.8726, 0.8726})},
                                          {"joint_torque_limit", joints({250.0, 250.0, 150.0, 50.0, 50.0, 50.0})}})},
         {"joint_pos_limit_tolerance", 0.0869},
         {"joint_speed_limit_tolerance", 0.15},
         {"joint_speed_limit_window", 0.1},
         {"joint_torque_limit_tolerance", 5.0},
         {"joint_torque_limit_window", 10.0},
         {"checksum", 51395}});
}

// The mass is the int 0 and is written as 0, while both lists hold reals, one for each Cartesian
// axis, and are written as 0.0.
Json sensorParameters(Json matrix) {
    return object({{"mass", 0},
                   {"transform_matrix", std::move(matrix)},
                   {"zero_bias", repeated(0.0, v::common::kCartesianAxes)},
                   {"protection_force_torque", repeated(0.0, v::common::kCartesianAxes)}});
}

// 6 x 6 (a row per Cartesian axis), row by row: the identity, or only its
// first element.
Json matrix6(bool identity) {
    using v::common::kCartesianAxes;
    std::vector<Json> items;
    for (int i = 0; i < kCartesianAxes * kCartesianAxes; ++i) {
        // In a list stored row by row the diagonal entries lie kCartesianAxes + 1 apart: with 6
        // axes at i = 0, 7, 14, 21, 28 and 35. Without identity, 1.0 goes to i = 0 alone.
        const bool one = identity ? (i % (kCartesianAxes + 1) == 0) : (i == 0);
        items.emplace_back(one ? 1.0 : 0.0);
    }
    return list(std::move(items));
}

// The record of a file that cannot be written into its folder: a name from a
// document that names no folder of its own counts as that folder missing.
void refusedFile(const char* name) {
    // The record names the file that was wanted, not the project or configuration name that was
    // refused.
    const std::string title = Globalization::T("Save file error");
    const RCError err(0, 1, kSaveFileError, title.c_str(), name, RCError::NONE, true, false, "", 0, false);
}

// The folders directly inside `parent`; links are not followed, as in the
// removal of save leftovers.
std::vector<std::string> projectFolders(const std::string& parent) {
    std::vector<std::string> folders;
    DIR* dir = ::opendir(parent.c_str());
    // A parent that cannot be opened gives an empty list and no error, so a home without projects
    // has nothing to clear.
    if (dir == nullptr) return folders;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // lstat describes a link itself, so a link to a folder fails S_ISDIR. An entry that has
        // vanished since readdir fails lstat and is left out as well.
        if (::lstat((parent + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(parent + "/" + name);
    }
    ::closedir(dir);
    return folders;
}

// Creates an empty file readable by its owner only, so that the secret
// written into it afterwards is never visible to others.
void createPrivateFile(const std::string& path) {
    // O_EXCL makes the open fail when the path exists, even as a link, so a file made by someone
    // else is not taken over here. The mode applies from the moment of creation, and the umask can
    // only take bits away from it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// Sets both values under one lock, so that cloudMqttContent cannot pair a new address with an old
// password. They reach the disk when check() creates the missing file; an existing file is not
// rewritten, so a call after that leaves it unchanged.
void FileSystemCheck::setCloudBrokerDefaults(const std::string& address, const std::string& password) {
    std::lock_guard<std::mutex> lock(g_cloudMutex);
    g_cloudAddress = address;
    g_cloudPassword = password;
}

// Returns a copy, since a reference would be read after the lock is gone.
std::string FileSystemCheck::cloudBrokerAddress() {
    std::lock_guard<std::mutex> lock(g_cloudMutex);
    return g_cloudAddress;
}

std::string FileSystemCheck::home() { return FileSystem::getInstance()->getParentPath(); }

std::string FileSystemCheck::util() { return FileSystem::getInstance()->getUtilPath(); }

// fileIsExist answers 0 for a path that exists, so a repeated run changes nothing and returns 0;
// otherwise the result is that of the save or of the directory creation. The content is asked for
// only when a file is missing. An empty provider, as for brake_test.log, gives an empty file, and
// for a directory it is not used.
int FileSystemCheck::checkAndCreate(const std::string& path, bool isFile, const ContentProvider& content) {
    if (FileOperation::fileIsExist(path) == 0) return 0;
    if (isFile) return FileOperation::saveFile(path, content ? content() : std::string());
    return FileOperation::createDirectory(path);
}

// Searches with three reaches: the home folder alone (depth 0) and the document folders down to
// kDocumentDepth, both limited to the document suffix, then each project's file folders down to
// kProgramDepth for any file name. Returns the sum of what the searches report.
int FileSystemCheck::removeSaveLeftovers() {
    const std::string h = home();
    int removed = FileOperation::removeSaveLeftovers(h, 0, FileOperation::kDocumentSuffix);  // pre_init.json
    for (const std::string& folder : OwnDocuments::documentFolders())
        removed += FileOperation::removeSaveLeftovers(h + "/" + folder, kDocumentDepth, FileOperation::kDocumentSuffix);
    for (const std::string& project : projectFolders(h + "/project")) {
        for (const std::string& folder : OwnDocuments::projectFileFolders())
            removed += FileOperation::removeSaveLeftovers(project + "/" + folder, kProgramDepth, FileOperation::kAnyFile);
    }
    return removed;
}

// The order counts: leftovers go before anything new is saved, and safety_template is made before
// the model folders in it, each of those before its files. The results of the single steps are not
// looked at, so 0 comes back even if one of them failed.
int FileSystemCheck::check() {
    removeSaveLeftovers();
    const std::string h = home();
    const std::string u = util();
    const std::string cloudPath = u + "/" + UpdateParam::kFirstVersionFileName;
    // Does not go through checkAndCreate, because the owner-only file has to exist before the
    // password is written to it.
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
    // One row of the table below: the folder name under safety_template and the member functions
    // that give its two documents. A further model needs a row and a function for each document.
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
        // The ->* calls the member function named in the row. Capturing model by reference holds
        // because checkAndCreate runs the lambda before it returns and does not keep it.
        checkAndCreate(folder + "/safety.json", true, [this, &model] { return (this->*model.legacy)(); });
        checkAndCreate(folder + "/safety_2.json", true, [this, &model] { return (this->*model.fiveInOne)(); });
    }
    checkAndCreate(h + "/topology", false, {});
    checkAndCreate(h + "/logs/diagnosis", false, {});
    checkAndCreate(h + "/logs/ecmaster", false, {});
    return 0;
}

// Sets s_controller_type and s_util_file from pre_init.json. The stored type counts from 1 and the
// global from 0: a stored 2 gives 1 and "util_2".
void FileSystemCheck::checkControllerType() {
    const std::string path = home() + "/pre_init.json";
    if (FileOperation::fileIsExist(path) != 0) {
        // The new file holds type 1, which the switch below maps to the same 0 and "util" that are
        // set here, so the first start and the later ones agree.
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
        // Taken by the 0 of a file without the key and by numbers outside 1 to 3; both globals
        // then keep the values they had.
        default:
            break;
    }
}

// Adds two files to a project folder. A name that does not resolve ends the check for both, with
// event_action.json as the one reported.
void FileSystemCheck::checkSafety2File(const std::string& project) {
    const std::string h = home();
    std::string folder;
    if (!DocumentFolders::projectFolder(project, folder)) {
        refusedFile("event_action.json");
        return;
    }
    if (FileOperation::fileIsExist(folder + "/safety_2.json") != 0) {
        // The source is the project named template, not the safety_template folders that check()
        // fills for each model.
        const std::string from = h + "/project/template/safety_2.json";
        // a missing template or project folder leaves the file missing, unreported
        if (FileOperation::fileIsExist(from) == 0) FileOperation::copyFile(from, folder + "/safety_2.json", false);
    }
    // Runs whether or not a copy was made above. The default is {"events":[]}, a document without
    // any event.
    checkAndCreate(folder + "/event_action.json", true, [this] { return eventsActions(); });
}

// The default text is {}, an object without entries, placed in the config folder below the
// resolved folder. A file that exists keeps its values.
void FileSystemCheck::checkAdaptiveFrictionParamFile(const std::string& configName) {
    std::string folder;
    if (!DocumentFolders::configFolder(configName, folder)) {
        refusedFile("AdaptiveFrictionParam.json");
        return;
    }
    checkAndCreate(folder + "/config/AdaptiveFrictionParam.json", true, [this] { return adaptiveFrictionParamContent(); });
}

// Creates the project's pop_event.jspf from the default program of createEventPop; an existing
// program is kept, edited or not.
void FileSystemCheck::checkEventPop(const std::string& project) {
    std::string folder;
    if (!DocumentFolders::projectFolder(project, folder)) {
        refusedFile("pop_event.jspf");
        return;
    }
    checkAndCreate(folder + "/pop_event.jspf", true, [this] { return createEventPop(); });
}

std::string FileSystemCheck::cloudMqttContent() {
    std::string address, password;
    {
        // The inner braces end the lock before the JSON is built. Both values are taken under the
        // same lock and so belong together.
        std::lock_guard<std::mutex> lock(g_cloudMutex);
        address = g_cloudAddress;
        password = g_cloudPassword;
    }
    return text(object({{"update", false},
                        {"available", true},
                        {"version", "1.1.0"},
                        {"mqtt_address", address},
                        {"mqtt_clientid", "sn"},
                        {"mqtt_username", "valtor"},
                        {"mqtt_pwd", password}}));
}

// Writes one flat object of whole numbers that starts {"freq":10,"joint":1,"joint_tem":1. Each
// name in the list gets a 1, in the order listed here.
std::string FileSystemCheck::cloudVarListContent() {
    Members members{{"freq", 10}};
    for (const char* name : {"joint", "joint_tem", "joint_current", "joint_voltage", "cartesian", "cartesian_base",
                             "cartesian_world", "tool_offset", "tool_load", "servo_ready", "robot_state",
                             "robot_control_mode", "simulation", "robot_safety_mode", "program_state", "run_time",
                             "total_run_time"}) {
        members.emplace_back(name, 1);
    }
    return text(object(std::move(members)));
}

// The two sensors differ in the matrix alone: the base sensor's has 1.0 as its first element and
// zeros elsewhere, the end sensor's is the identity.
std::string FileSystemCheck::sensorConfigContent() {
    return text(object({{"base_sensor_parameters", sensorParameters(matrix6(false))},
                        {"end_sensor_parameters", sensorParameters(matrix6(true))}}));
}

// The values stand in LegacyModel's order: power, normal speeds, normal forces, reduced speeds,
// reduced forces, checksum. So 1250.0 becomes max_power of normal_monitor, the first 3.9269 its
// limit for the first joint, and the first 0.8726 the same joint's limit in reduce_monitor.
std::string FileSystemCheck::tnv3SafetyContent() {
    return text(legacySafety({1250.0,
                              {3.9269, 3.9269, 3.9269, 6.2831, 6.2831, 6.2831},
                              {75.0, 75.0, 40.0, 12.0, 12.0, 12.0},
                              {0.8726, 0.8726, 0.8726, 1.5707, 1.5707, 1.5707},
                              {50.0, 50.0, 20.0, 9.0, 9.0, 9.0},
                              47626}));
}

std::string FileSystemCheck::tnv5SafetyContent() {
    return text(legacySafety({1800.0,
                              {3.9269, 3.9269, 3.9269, 3.9269, 3.9269, 3.9269},
                              {205.0, 205.0, 205.0, 40.0, 40.0, 40.0},
                              {0.8726, 0.8726, 0.8726, 0.8726, 0.8726, 0.8726},
                              {150.0, 150.0, 150.0, 20.0, 20.0, 20.0},
                              58522}));
}

std::string FileSystemCheck::tnv10SafetyContent() {
    return text(legacySafety({2750.0,
                              {3.1415, 3.1415, 3.9269, 3.9269, 3.9269, 3.9269},
                              {450.0, 450.0, 205.0, 75.0, 75.0, 75.0},
                              {0.7853, 0.7853, 0.8726, 0.8726, 0.8726, 0.8726},
                              {250.0, 250.0, 150.0, 50.0, 50.0, 50.0},
                              32024}));
}

// Also gives the text for tnv20, so an edit here changes the default of both models.
std::string FileSystemCheck::tnv14SafetyContent() {
    return text(legacySafety({2750.0,
                              {2.0943, 2.0943, 3.1415, 3.9269, 3.9269, 3.9269},
                              {840.0, 840.0, 430.0, 205.0, 205.0, 205.0},
                              {0.5235, 0.5235, 0.7853, 0.8726, 0.8726, 0.8726},
                              {400.0, 400.0, 200.0, 100.0, 100.0, 100.0},
                              49686}));
}

// The whole document is taken over, checksum included; limits that differ from tnv14 would need a
// LegacyModel of their own.
std::string FileSystemCheck::tnv20SafetyContent() { return tnv14SafetyContent(); }

// The five functions return equal text. Having one for each row of the table in check() lets a
// single model's document change without touching the others.
std::string FileSystemCheck::tnv3Safety2Content() { return text(safety5in1()); }
std::string FileSystemCheck::tnv5Safety2Content() { return text(safety5in1()); }
std::string FileSystemCheck::tnv10Safety2Content() { return text(safety5in1()); }
std::string FileSystemCheck::tnv14Safety2Content() { return text(safety5in1()); }
std::string FileSystemCheck::tnv20Safety2Content() { return text(safety5in1()); }

std::string FileSystemCheck::preInit() { return text(object({{"controller_type", 1}})); }

std::string FileSystemCheck::eventsActions() { return text(object({{"events", list({})}})); }

std::string FileSystemCheck::adaptiveFrictionParamContent() { return text(object({})); }

// The tree is built from the inside out: one Wait task, of type delay with val 100, goes into the
// task list of the Main module, which has repeat set, and Main is the only module of the program.
// Variables and plugins are written as empty lists.
std::string FileSystemCheck::createEventPop() {
    const Json wait = object({{"id", "bJvg9gHdi"},
                              {"tag", "Wait"},
                              {"expanded", false},
                              {"disabled", false},
                              {"params", object({{"type", "delay"},
                                                 {"var", ""},
                                                 {"val", 100},
                                                 {"comment", ""},
                                                 {"expr", ""}})}});
    const Json mainModule = object({{"tag", "Main"},
                                    {"name", "Main"},
                                    {"repeat", true},
                                    {"tasks", list({wait})},
                                    {"expanded", true}});
    return text(object({{"name", "oth.jspf"},
                        {"modules", list({mainModule})},
                        {"variables", list({})},
                        {"plugins", list({})}}));
}

}  // namespace rc::control
