// The project settings' operations: what the setting tasks, the status
// publisher, the cycles and the start-up read and change. Nothing here saves.
#include <algorithm>

#include "control/base/GlobalValue.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/System.h"

namespace rc::control {

namespace {

// Numbers of the file errors the recipe file operations raise.
constexpr std::uint32_t kDeleteFileError = 2820;
constexpr std::uint32_t kSaveFileError = 2821;
constexpr std::uint32_t kLoadFileError = 2822;
// Type that empties the whole I/O name list.
constexpr std::int32_t kAllNames = -1;
// Answer of an index or interface the settings do not have.
constexpr std::int32_t kNone = -1;
// Result of an interface setter for an unlisted type.
constexpr int kUnlisted = 1;
// Result of a transport that refused a recipe.
constexpr int kRecipeRefused = -1;

// Uses only size(), so it serves vectors and std::array alike. With four elements, indexes 0 to 3
// pass while -1 and 4 are refused; an empty list refuses every index.
template <typename T>
bool inRange(int index, const T& list) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

}  // namespace

// Declares a local named lock, so it can stand once in a scope and holds until that scope ends. In
// the getters the returned copy is built before the lock is released. The mutex is recursive, so a
// thread already holding it may enter another operation.
#define SETTING_GUARD std::lock_guard<std::recursive_mutex> lock(m_setting_mu)

// ---- tool-board mirror

std::uint64_t ProjectSetting::nextMirror(ToolBoardSetting& copy) {
    // The copy and its number are taken under one hold of the setting mutex, so a higher
    // generation never carries older settings than a lower one.
    copy = m_s.tool_board;
    // Increments before returning, so the first copy gets 1. m_mirrored starts at 0, which lets
    // that first copy pass the test in mirror.
    return ++m_mirror_generation;
}

// Called after the setting mutex has been released, so a slow device holds up other mirror calls
// but not readers of the settings. The mirror mutex is held through the hand-off and is not
// recursive, so the receiver must not change the tool board from within the same call.
void ProjectSetting::mirror(const ToolBoardSetting& copy, std::uint64_t generation) {
    // Two changes racing to the mirror must not leave the older one there.
    std::lock_guard<std::mutex> lock(m_mirror_mu);
    // Suppose two changes take generations 5 and 6, and 6 gets here first: m_mirrored becomes 6
    // and 5 is dropped. Nothing is lost, because each copy is the whole tool board and 6 already
    // contains the change made by 5.
    if (generation <= m_mirrored) return;
    m_mirrored = generation;
    handoffs()->toolBoardConfig(copy);
}

// Common path of the tool-board setters: edit under the setting mutex, copy, then hand on outside
// it. The callable runs before this method returns, so its captures by reference stay valid. It
// must report false only when it left the tool board as it was, since false skips the mirror.
int ProjectSetting::changeToolBoard(const std::function<bool(ToolBoardSetting&)>& change) {
    ToolBoardSetting copy;
    std::uint64_t generation = 0;
    {
        SETTING_GUARD;
        // Without a change no generation is used up and the device hears nothing.
        if (!change(m_s.tool_board)) return 0;
        generation = nextMirror(copy);
    }
    // Stands outside the block above on purpose: the setting mutex is free by now, and the
    // generation number keeps the order that the lock no longer guarantees.
    mirror(copy, generation);
    // The 0 does not tell whether anything changed; a caller that needs to know carries the answer
    // out of its callable, as setToolConfigName does.
    return 0;
}

// ---- start-up and programs

std::string ProjectSetting::getDefalutProgram() const { SETTING_GUARD; return m_s.default_program; }
void ProjectSetting::setDefaultProgram(const std::string& name) { SETTING_GUARD; m_s.default_program = name; }
std::string ProjectSetting::getCurrentProgram() const { SETTING_GUARD; return m_s.current_program; }
void ProjectSetting::setCurrentProgram(const std::string& name) { SETTING_GUARD; m_s.current_program = name; }
bool ProjectSetting::getAutologin() const { SETTING_GUARD; return m_s.autologin; }
void ProjectSetting::setAutologin(bool flag) { SETTING_GUARD; m_s.autologin = flag; }
std::vector<double> ProjectSetting::getInitPoint() const { SETTING_GUARD; return m_s.init_point; }
// Replaces the whole point rather than merging joint by joint. A shorter or empty vector is
// accepted and stored with the length it has.
bool ProjectSetting::setInitPoint(const std::vector<double>& joints) {
    // Looks only at the argument and a constant, so it needs no lock, and a refused point never
    // touches the stored one.
    if (joints.size() > kMaxInitPointValues) return false;
    SETTING_GUARD;
    m_s.init_point = joints;
    return true;
}

// ---- function inputs, outputs and registers

std::vector<std::int32_t> ProjectSetting::getFunDigitalIOInput() const { SETTING_GUARD; return m_s.io_config_input; }
std::vector<std::string> ProjectSetting::getFunIOInputProgram() const { SETTING_GUARD; return m_s.io_fun_input_path; }
std::vector<std::int32_t> ProjectSetting::getFunDigitalIOOutput() const { SETTING_GUARD; return m_s.io_config_output; }
std::vector<std::int32_t> ProjectSetting::getFunRegisterInput() const { SETTING_GUARD; return m_s.register_input; }
std::vector<std::string> ProjectSetting::getFunRegisterInputProgram() const {
    SETTING_GUARD;
    return m_s.register_fun_input_path;
}
std::vector<std::int32_t> ProjectSetting::getFunRegisterOutput() const { SETTING_GUARD; return m_s.register_output; }

void ProjectSetting::setFunDigitalIOInput(int index, std::int32_t code, const std::string& path) {
    SETTING_GUARD;
    // The path list may be shorter than the code list.
    if (inRange(index, m_s.io_config_input)) m_s.io_config_input[static_cast<std::size_t>(index)] = code;
    // Neither list is grown to fit. With 8 codes and 2 paths, index 5 stores the code and drops
    // the path.
    if (inRange(index, m_s.io_fun_input_path)) m_s.io_fun_input_path[static_cast<std::size_t>(index)] = path;
}

void ProjectSetting::setFunDigitalIOOutput(int index, std::int32_t code) {
    SETTING_GUARD;
    if (inRange(index, m_s.io_config_output)) m_s.io_config_output[static_cast<std::size_t>(index)] = code;
    // The process-wide list is checked against its own length, so an index outside one of the two
    // lists can still change the other. Both writes happen under one hold of the setting mutex.
    if (inRange(index, GlobalValue::s_io_out_config)) GlobalValue::s_io_out_config[static_cast<std::size_t>(index)] = code;
}

void ProjectSetting::setFunRegisterInput(int index, std::int32_t code, const std::string& path) {
    SETTING_GUARD;
    if (inRange(index, m_s.register_input)) m_s.register_input[static_cast<std::size_t>(index)] = code;
    // Same rule as for the digital inputs: code and path are bounded separately, and an index past
    // the paths changes the code alone.
    if (inRange(index, m_s.register_fun_input_path)) {
        m_s.register_fun_input_path[static_cast<std::size_t>(index)] = path;
    }
}

void ProjectSetting::setFunRegisterOutput(int index, std::int32_t code) {
    SETTING_GUARD;
    if (inRange(index, m_s.register_output)) m_s.register_output[static_cast<std::size_t>(index)] = code;
}

// ---- I/O names

bool ProjectSetting::editNames(std::vector<ConfigName>& names, std::int32_t type, std::int32_t num,
                               const std::string& name, const std::string& description) {
    // An entry is identified by type and number together; the same number under another type is a
    // different entry.
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const ConfigName& n) { return n.type == type && n.num == num; });
    // An unlisted pair is appended whatever its texts are, as empty texts mean removal only for a
    // pair already listed. The size limits are not looked at here, so namesRefusal has to run
    // first under the same lock.
    if (it == names.end()) {
        names.push_back(ConfigName{type, num, name, description});
    } else if (name.empty() && description.empty()) {
        // Both texts must be empty to get here. An empty name with the description "x" is an
        // ordinary change and keeps the entry.
        names.erase(it);
    } else {
        it->name = name;
        it->description = description;
    }
    // Reports a change on every path, also when the new texts equal the old ones, so a tool name
    // edit that was not refused is always mirrored.
    return true;
}

int ProjectSetting::namesRefusal(const std::vector<ConfigName>& names, std::int32_t type, std::int32_t num,
                                 const std::string& name, const std::string& description) {
    // Counts bytes, not characters: 256 pass and 257 are refused, and a text of two-byte UTF-8
    // characters reaches the limit at 128 of them. This applies to listed entries as well as new
    // ones.
    if (name.size() > kMaxConfigTextBytes || description.size() > kMaxConfigTextBytes) return kConfigTextTooLong;
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const ConfigName& n) { return n.type == type && n.num == num; });
    // A full list still lets its own entries be changed or removed. With 512 entries, a listed
    // pair gives 0 while a new pair gives kConfigNamesFull.
    return !known && names.size() >= kMaxConfigNames ? kConfigNamesFull : 0;
}

std::string ProjectSetting::configNameRefusal(int code) {
    if (code == kConfigTextTooLong)
        return "a name or description is longer than " + std::to_string(kMaxConfigTextBytes) + " bytes";
    if (code == kConfigNamesFull) return "the list holds " + std::to_string(kMaxConfigNames) + " names, its most";
    // Reached for 0 and for any code the name setters do not return.
    return std::string();
}

int ProjectSetting::setConfigName(std::int32_t type, std::int32_t num, const std::string& name,
                                  const std::string& description) {
    SETTING_GUARD;
    // Tested before the limits, so emptying works whatever number and texts come with it, also on
    // a full list.
    if (type == kAllNames) {
        m_s.config_name.clear();
        return 0;
    }
    // Check and edit share one hold of the lock, so no other thread can fill the list between
    // them.
    if (const int refused = namesRefusal(m_s.config_name, type, num, name, description)) return refused;
    editNames(m_s.config_name, type, num, name, description);
    return 0;
}

std::vector<ProjectSetting::ConfigName> ProjectSetting::getConfigNames() const { SETTING_GUARD; return m_s.config_name; }

// ---- interfaces

std::int32_t ProjectSetting::getBaudrate(std::int32_t type) const {
    SETTING_GUARD;
    auto it = m_s.baudrate.find(type);
    return it == m_s.baudrate.end() ? kNone : it->second;
}

int ProjectSetting::changeBaudrate(std::int32_t type, std::int32_t baud) {
    SETTING_GUARD;
    auto it = m_s.baudrate.find(type);
    // The map is searched with find because operator[] would add an entry for an unlisted type.
    if (it == m_s.baudrate.end()) return kUnlisted;
    it->second = baud;
    return 0;
}

std::int32_t ProjectSetting::getInterfaceDataMode(std::int32_t type) const {
    SETTING_GUARD;
    auto it = m_s.config_param.find(type);
    // The data mode is the first element of the type's parameter list. An empty list counts as
    // unlisted, which also keeps front() from being called on it.
    return (it == m_s.config_param.end() || it->second.empty()) ? kNone : it->second.front();
}

int ProjectSetting::setInterfaceDataMode(std::int32_t type, std::int32_t mode) {
    SETTING_GUARD;
    auto it = m_s.config_param.find(type);
    if (it == m_s.config_param.end() || it->second.empty()) return kUnlisted;
    // Changes the first parameter only; the others of this type stay as they were.
    it->second.front() = mode;
    return 0;
}

std::string ProjectSetting::getRecipe(std::int32_t type) const {
    SETTING_GUARD;
    auto it = m_s.recipe.find(type);
    return it == m_s.recipe.end() ? std::string() : it->second;
}

// Asks for the project name on each call, so the path follows the project set at that moment.
// False means either that the project folder could not be determined or that the name was not
// confined to it; the callers report both as kRecipeOutside.
bool ProjectSetting::recipePath(const std::string& name, std::string& path) {
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    std::string folder;
    return DocumentFolders::projectFolder(project, folder) && FileOperation::confinePath(folder, name, path);
}

int ProjectSetting::changeRecipe(std::int32_t type, const std::string& name, std::string* reason) {
    // The transport and the recorded name change together, one change at a
    // time; readers of the other settings are not held up by the file load.
    std::lock_guard<std::mutex> serial(m_recipe_mu);
    bool listed;
    {
        SETTING_GUARD;
        // Only membership is read here and the lock is let go again, because the file load further
        // down may take long. The type is therefore looked up a second time before the name is
        // recorded.
        listed = m_s.recipe.count(type) != 0;
    }
    if (!listed) {
        if (reason != nullptr) *reason = fsdetail::tr("Recipe type not match");
        return static_cast<int>(fsdetail::raiseFileError(kRecipeError, "Change interface recipe error",
                                                         fsdetail::tr("Recipe type not match")));
    }

    std::string path;
    int result = 0;
    bool outside = false;
    // An empty name skips the path check and leaves path empty. For the two bus types that empty
    // path still goes to the transport, and if it is accepted the recorded name becomes empty.
    if (!name.empty() && !recipePath(name, path)) {
        // A name leaving the project folder is a recipe that cannot be loaded.
        result = kRecipeRefused;
        outside = true;
    } else if (type == kRS485 || type == kCAN) {
        // Only these two types have a transport to tell. Another listed type keeps the result 0,
        // so its name is recorded without any file being read.
        result = handoffs()->interfaceRecipe(type, path);
        // Returns ahead of the recording step; falling through would count as a refusal and empty
        // the stored name.
        if (result == DocumentLinks::kNotAvailable) {
            if (reason != nullptr) *reason = kNoTransport;
            return result;
        }
    }

    {
        SETTING_GUARD;
        // A load meanwhile may have dropped the type; an operation never adds one.
        auto it = m_s.recipe.find(type);
        // A refusal empties the recorded name instead of keeping the old one. If "a" was recorded
        // and "b" is refused, getRecipe returns an empty string afterwards.
        if (it != m_s.recipe.end()) it->second = result == 0 ? name : std::string();
    }
    if (result == 0) return 0;
    // The raised record says "File parse fail" in both cases; only this text tells a name outside
    // the folder from a file the transport refused.
    if (reason != nullptr) *reason = outside ? std::string(kRecipeOutside) : fsdetail::tr("File parse fail");
    return static_cast<int>(
        fsdetail::raiseFileError(kRecipeError, "Change interface recipe error", fsdetail::tr("File parse fail")));
}

// ---- recipe files

int ProjectSetting::requestRecipe(const std::string& name, std::string& content, std::string* reason) {
    std::string path;
    // FileOperation is given the confined path, never the name as it came in, and a refused name
    // returns before any file is touched. createRecipe and deleteRecipe keep to the same order.
    if (!recipePath(name, path)) {
        if (reason != nullptr) *reason = kRecipeOutside;
        return static_cast<int>(fsdetail::raiseFileError(kLoadFileError, "Load file error", name));
    }
    // From here the code and the reason are those of FileOperation; this method raises a record of
    // its own only for a refused name.
    return FileOperation::loadFile(path, content, reason);
}

// Writes the file only. An interface already using this name is not told; changeRecipe is what
// loads a file into a transport.
int ProjectSetting::createRecipe(const std::string& name, const std::string& content, std::string* reason) {
    std::string path;
    if (!recipePath(name, path)) {
        if (reason != nullptr) *reason = kRecipeOutside;
        return static_cast<int>(fsdetail::raiseFileError(kSaveFileError, "Save file error", name));
    }
    return FileOperation::saveFile(path, content, reason);
}

// Removes the file only. An interface that has this name recorded keeps it, since the recipe map
// is not touched.
int ProjectSetting::deleteRecipe(const std::string& name, std::string* reason) {
    std::string path;
    if (!recipePath(name, path)) {
        if (reason != nullptr) *reason = kRecipeOutside;
        return static_cast<int>(fsdetail::raiseFileError(kDeleteFileError, "Delete file error", name));
    }
    return FileOperation::deleteFile(path, reason);
}

// ---- encoder

std::int32_t ProjectSetting::getEncoderPara() const { SETTING_GUARD; return m_s.encoder_para; }
void ProjectSetting::setEncoderPara(std::int32_t value) { SETTING_GUARD; m_s.encoder_para = value; }
std::uint8_t ProjectSetting::getEncoderType() const { SETTING_GUARD; return m_s.encoder_type; }
void ProjectSetting::setEncoderType(std::uint8_t type) { SETTING_GUARD; m_s.encoder_type = type; }

// ---- tool board

int ProjectSetting::getToolReuseInterface(std::int32_t& mode, std::int32_t& parameter) const {
    SETTING_GUARD;
    mode = m_s.tool_board.interface_mode;
    parameter = m_s.tool_board.setting_para;
    return 0;
}

int ProjectSetting::getSButtonFunction(std::int32_t& function) const {
    SETTING_GUARD;
    function = m_s.tool_board.tool_button_s;
    return 0;
}

int ProjectSetting::getLEDBrightness(std::uint32_t& brightness) const {
    SETTING_GUARD;
    brightness = m_s.tool_board.led_brightness;
    return 0;
}

// Returns 0 for a missing entry too, so a caller recognises one only by giving name a known value
// beforehand.
int ProjectSetting::getToolConfigName(std::int32_t type, std::int32_t num, std::string& name) const {
    SETTING_GUARD;
    for (const ConfigName& n : m_s.tool_board.config_name) {
        if (n.type == type && n.num == num) {
            name = n.name;
            break;
        }
    }
    return 0;
}

std::int32_t ProjectSetting::getToolDigitalOutputMode(int index) const {
    SETTING_GUARD;
    if (index == 0) return m_s.tool_board.io_mode_out;
    if (index == 1) return m_s.tool_board.io_mode_out2;
    return kNone;
}

int ProjectSetting::setToolDigitalOutputMode(int index, std::int32_t mode) {
    return changeToolBoard([&](ToolBoardSetting& t) {
        // Another index falls through to false, which leaves the tool board alone and sends
        // nothing to the mirror.
        if (index == 0) t.io_mode_out = mode;
        else if (index == 1) t.io_mode_out2 = mode;
        else return false;
        return true;
    });
}

int ProjectSetting::setLEDBrightness(std::uint32_t brightness) {
    return changeToolBoard([&](ToolBoardSetting& t) {
        t.led_brightness = brightness;
        return true;
    });
}

int ProjectSetting::setToolReuseInterface(std::int32_t mode, std::int32_t parameter) {
    return changeToolBoard([&](ToolBoardSetting& t) {
        t.interface_mode = mode;
        t.setting_para = parameter;
        return true;
    });
}

int ProjectSetting::setVariablePrefix(const std::string& prefix) {
    return changeToolBoard([&](ToolBoardSetting& t) {
        // setSButtonFunction writes this same field, so whichever of the two ran last decides the
        // prefix.
        t.variable_prefix = prefix;
        return true;
    });
}

// Function and prefix go in one change, so no mirrored copy carries the new function with the old
// prefix, and the device gets one hand-off instead of two.
int ProjectSetting::setSButtonFunction(std::int32_t function, const std::string& prefix) {
    return changeToolBoard([&](ToolBoardSetting& t) {
        t.tool_button_s = function;
        t.variable_prefix = prefix;
        return true;
    });
}

int ProjectSetting::setToolConfigName(std::int32_t type, std::int32_t num, const std::string& name,
                                      const std::string& description) {
    // Carries the refusal out of the callable, because changeToolBoard answers 0 in every case.
    int refused = 0;
    changeToolBoard([&](ToolBoardSetting& t) {
        refused = namesRefusal(t.config_name, type, num, name, description);
        // On a refusal the edit is not run and false skips the mirror. Type -1 gets no special
        // treatment here, so it cannot empty this list.
        return refused == 0 && editNames(t.config_name, type, num, name, description);
    });
    return refused;
}

ToolBoardSetting ProjectSetting::getToolBoard() const { SETTING_GUARD; return m_s.tool_board; }

// ---- field buses

void ProjectSetting::setDisconnectedTrigger(std::int32_t bus, std::int32_t reaction) {
    SETTING_GUARD;
    if (bus == kProfinet) m_s.profinet_reaction = reaction;
    else if (bus == kEthernetIP) m_s.ethernet_reaction = reaction;
}

std::int32_t ProjectSetting::getDisconnectedTrigger(std::int32_t bus) const {
    SETTING_GUARD;
    if (bus == kProfinet) return m_s.profinet_reaction;
    if (bus == kEthernetIP) return m_s.ethernet_reaction;
    // Equal to the code for no reaction, so the caller cannot tell an unknown bus from a known one
    // set to 0.
    return 0;
}

// Records the name alone; unlike changeRecipe it neither checks the path nor hands anything to a
// transport.
void ProjectSetting::changeEIPRecipe(const std::string& name) { SETTING_GUARD; m_s.eip_recipe = name; }
std::string ProjectSetting::getEIPRecipe() const { SETTING_GUARD; return m_s.eip_recipe; }
void ProjectSetting::setEIPEndian(std::int32_t code) { SETTING_GUARD; m_s.eip_endian = code; }
std::int32_t ProjectSetting::getEIPEndian() const { SETTING_GUARD; return m_s.eip_endian; }

// ---- collision

void ProjectSetting::setCollisionParam(std::uint32_t level, bool resetMode, std::uint32_t response) {
    SETTING_GUARD;
    m_s.collision_level = static_cast<std::int32_t>(level);
    m_s.collision_reset_mode = resetMode;
    m_s.collision_response = static_cast<std::int32_t>(response);
}
std::int32_t ProjectSetting::getCollisionLevel() const { SETTING_GUARD; return m_s.collision_level; }
// The flag is stored as a bool and given out as a number, so no value besides 0 and 1 can appear.
std::int32_t ProjectSetting::getCollisionResetMode() const { SETTING_GUARD; return m_s.collision_reset_mode ? 1 : 0; }
std::int32_t ProjectSetting::getCollisionResponse() const { SETTING_GUARD; return m_s.collision_response; }

// ---- force sensors

std::array<std::int32_t, 3> ProjectSetting::getTcpOutputForce() const { SETTING_GUARD; return m_s.tcp_output_force; }
ForceSensorSetting ProjectSetting::getEndSensor() const { SETTING_GUARD; return m_s.end_sensor; }
// Replaces the whole record. To change a single field, start from the copy getEndSensor returns,
// or the other fields are overwritten.
void ProjectSetting::setEndSensor(const ForceSensorSetting& sensor) { SETTING_GUARD; m_s.end_sensor = sensor; }
ForceSensorSetting ProjectSetting::getBaseSensor() const { SETTING_GUARD; return m_s.base_sensor; }
void ProjectSetting::setBaseSensor(const ForceSensorSetting& sensor) { SETTING_GUARD; m_s.base_sensor = sensor; }

// ---- speeds

double ProjectSetting::getSpeed() const { SETTING_GUARD; return m_s.speed; }
void ProjectSetting::setSpeed(double percent) { SETTING_GUARD; m_s.speed = percent; }
double ProjectSetting::getJogSpeed() const { SETTING_GUARD; return m_s.jog_speed; }
void ProjectSetting::setJogSpeed(double percent) { SETTING_GUARD; m_s.jog_speed = percent; }

// ---- sockets

std::vector<ProjectSetting::SocketNode> ProjectSetting::getSocketNodes() const { SETTING_GUARD; return m_s.socket; }
void ProjectSetting::keepUnopenedSocket(const SocketNode& node) {
    SETTING_GUARD;
    // Kept beside the loaded settings rather than in m_s.socket, so getSocketNodes does not show
    // the node because of this call. Nodes are appended without a look for one of the same name.
    m_unopened_sockets.push_back(node);
}
std::string ProjectSetting::getSocketServerRecipe() const { SETTING_GUARD; return m_s.socket_server_recipe; }
void ProjectSetting::setSocketServerRecipe(const std::string& name) {
    SETTING_GUARD;
    m_s.socket_server_recipe = name;
}

// ---- brake test and switches

BrakeTestConfigParam ProjectSetting::getBrakeTestConfigParam() const { SETTING_GUARD; return m_s.brake_test; }
// Touches the cycle alone; the rest of the brake test record stays as it was.
void ProjectSetting::setBrakeTestTime(std::int32_t days) { SETTING_GUARD; m_s.brake_test.test_cycle = days; }
void ProjectSetting::setTButton(bool flag) { SETTING_GUARD; m_s.t_button = flag; }
bool ProjectSetting::getTButton() const { SETTING_GUARD; return m_s.t_button; }
void ProjectSetting::setSButton(bool flag) { SETTING_GUARD; m_s.s_button = flag; }
bool ProjectSetting::getSButton() const { SETTING_GUARD; return m_s.s_button; }
void ProjectSetting::setElasticCompActive(bool flag) { SETTING_GUARD; m_s.elastic_comp_active = flag; }
bool ProjectSetting::getElasticCompActive() const { SETTING_GUARD; return m_s.elastic_comp_active; }
void ProjectSetting::setPowerOnPosVerificationActive(bool flag) {
    SETTING_GUARD;
    m_s.power_on_pos_verification_active = flag;
}
bool ProjectSetting::getPowerOnPosVerificationActive() const {
    SETTING_GUARD;
    return m_s.power_on_pos_verification_active;
}

// ---- analog modes

void ProjectSetting::setAnalogOutputMode(int index, std::int32_t mode) {
    SETTING_GUARD;
    if (inRange(index, m_s.analog_output_mode)) m_s.analog_output_mode[static_cast<std::size_t>(index)] = mode;
}
std::int32_t ProjectSetting::getAnalogOutputMode(int index) const {
    SETTING_GUARD;
    return inRange(index, m_s.analog_output_mode) ? m_s.analog_output_mode[static_cast<std::size_t>(index)] : kNone;
}
void ProjectSetting::setAnalogInputMode(int index, std::int32_t mode) {
    SETTING_GUARD;
    if (inRange(index, m_s.analog_input_mode)) m_s.analog_input_mode[static_cast<std::size_t>(index)] = mode;
}
std::int32_t ProjectSetting::getAnalogInputMode(int index) const {
    SETTING_GUARD;
    return inRange(index, m_s.analog_input_mode) ? m_s.analog_input_mode[static_cast<std::size_t>(index)] : kNone;
}

// ---- plugins and synchronised moves

void ProjectSetting::syncEnablePluginList(const std::vector<std::string>& list) {
    SETTING_GUARD;
    // Replaces the stored list; plugins missing from the new one are dropped, and an empty list
    // clears it.
    m_s.enable_plugin_list = list;
}
void ProjectSetting::getEnablePluginList(std::vector<std::string>& list) const {
    SETTING_GUARD;
    list = m_s.enable_plugin_list;
}

int ProjectSetting::setSyncMoveParams(bool active, std::int32_t mode, const std::string& ip) {
    SETTING_GUARD;
    // The three values change under one lock, and getSyncMoveParams reads them under one, so a
    // reader never gets the mode of one call with the address of another. The calibration is left
    // alone; it has its own setter.
    m_s.sync_move.active = active;
    m_s.sync_move.mode = mode;
    m_s.sync_move.ip = ip;
    return 0;
}

void ProjectSetting::getSyncMoveParams(bool& active, std::int32_t& mode, std::string& ip) const {
    SETTING_GUARD;
    active = m_s.sync_move.active;
    mode = m_s.sync_move.mode;
    ip = m_s.sync_move.ip;
}

int ProjectSetting::setSyncMoveCalib(const PoseVector& calib) {
    SETTING_GUARD;
    m_s.sync_move.calib = calib;
    return 0;
}
PoseVector ProjectSetting::getSyncMoveCalib() const { SETTING_GUARD; return m_s.sync_move.calib; }

// ---- teaching, zones, operation modes, singularity

HandTeachParam ProjectSetting::getHandteachParam() const { SETTING_GUARD; return m_s.hand_teach; }
ForceTeachParam ProjectSetting::getForceteachParam() const { SETTING_GUARD; return m_s.force_teach; }
void ProjectSetting::setInterferenceZoneParam(const Zones& zones) { SETTING_GUARD; m_s.zones = zones; }
void ProjectSetting::getInterferenceZoneParam(Zones& zones) const { SETTING_GUARD; zones = m_s.zones; }
void ProjectSetting::setManualAutoModeConfig(const ManualAutoModeConfig& config) {
    SETTING_GUARD;
    m_s.manual_auto = config;
}
ManualAutoModeConfig ProjectSetting::getManualAutoModeConfig() const { SETTING_GUARD; return m_s.manual_auto; }
void ProjectSetting::setRobot6SingularParam(const RobotMotionPara::Robot6Singular_para& param) {
    SETTING_GUARD;
    // Changes the stored record only; this operation does not pass the thresholds on to a robot
    // model.
    m_s.singular = param;
}
RobotMotionPara::Robot6Singular_para ProjectSetting::getRobot6SingularParam() const {
    SETTING_GUARD;
    return m_s.singular;
}

#undef SETTING_GUARD

}  // namespace rc::control
