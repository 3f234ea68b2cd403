#include "control/scriptlib/ReplayScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/compiler/CallContract.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Path_Recorder.h"
#include "control/filesystem/Workcell.h"
#include "control/scriptlib/LuaArgs.h"
#include "control/scriptlib/ScriptCall.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr const char* kOpenFailed = "open file failed";
constexpr const char* kParseError = "replay file parse error";
constexpr const char* kReplayToolNotFound = "Can not find tool(";
constexpr double kDefaultInterval = 5.0;
constexpr std::size_t kReadChunk = 4096;

// The whole content of a regular file, or nothing.
std::optional<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string out;
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                text = std::move(out);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

// The replay file's members, read into the task's move data. False when a
// member the replay uses has a shape the recorder never writes.
enum class Kind { Joint, Cartesian };

template <std::size_t N>
bool readSamples(const rapidjson::Value& doc, const char* key, std::size_t used, std::vector<std::array<double, N>>& out) {
    out.clear();
    const auto member = doc.FindMember(key);
    if (member == doc.MemberEnd()) return true;
    if (!member->value.IsArray()) return false;
    out.reserve(member->value.Size());
    for (const rapidjson::Value& sample : member->value.GetArray()) {
        if (!sample.IsArray() || sample.Size() < used) return false;
        std::array<double, N> values{};
        for (std::size_t i = 0; i < used; ++i) {
            const rapidjson::Value& v = sample[static_cast<rapidjson::SizeType>(i)];
            if (!v.IsNumber()) return false;
            values[i] = v.GetDouble();
        }
        out.push_back(values);
    }
    return true;
}

bool readCommon(const rapidjson::Value& doc, MoveData& data) {
    data.mode = 0;
    const auto mode = doc.FindMember("mode");
    if (mode != doc.MemberEnd()) {
        std::uint64_t bits = 0;
        if (mode->value.IsInt64())
            bits = static_cast<std::uint64_t>(mode->value.GetInt64());
        else if (mode->value.IsUint64())
            bits = mode->value.GetUint64();
        else
            return false;
        data.mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(bits & 0xFFu));
    }
    data.interval = kDefaultInterval;
    const auto interval = doc.FindMember("interval");
    if (interval != doc.MemberEnd()) {
        if (!interval->value.IsNumber()) return false;
        data.interval = interval->value.GetDouble();
    }
    return true;
}

// A frame name of the file: absent and "" are none. False when it is no
// string.
bool readName(const rapidjson::Value& doc, const char* key, std::string& name) {
    name.clear();
    const auto member = doc.FindMember(key);
    if (member == doc.MemberEnd()) return true;
    if (!member->value.IsString()) return false;
    name.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}


[[noreturn]] void refuseName(lua_State* state, int number, const char* prefix, const std::string& name) {
    raiseScriptFault(state, ScriptFault(number, prefix + name + ")", ScriptFault::Text::Untranslated));
}

void resolveTool(lua_State* state, int number, const std::string& name, MoveData& data) {
    data.use_tcp = false;
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellTcp> tcp = cell ? cell->findCoordTcp(name) : nullptr;
    if (!tcp) refuseName(state, number, kReplayToolNotFound, name);
    if (!data.tcp.setName(name)) CallContract::raise(state, 0, kParseError);
    data.tcp.bias = {tcp->xyz[0], tcp->xyz[1], tcp->xyz[2], tcp->rpy[0], tcp->rpy[1], tcp->rpy[2]};
    data.tcp.mass = tcp->mass;
    data.tcp.centroid = {tcp->centroid[0], tcp->centroid[1], tcp->centroid[2]};
    data.use_tcp = true;
}

void resolveWobj(lua_State* state, int number, const std::string& name, MoveData& data) {
    data.use_wobj = false;
    if (name.empty()) return;
    const std::shared_ptr<Workcell> cell = currentWorkcell();
    const std::shared_ptr<WorkcellUser> user = cell ? cell->findCoordUser(name) : nullptr;
    if (!user) refuseName(state, number, script_text::kWobjNotFound, name);
    if (!data.wobj.setName(name)) CallContract::raise(state, 0, kParseError);
    data.wobj.bias = {user->xyz[0], user->xyz[1], user->xyz[2], user->rpy[0], user->rpy[1], user->rpy[2]};
    data.use_wobj = true;
}

std::size_t jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    return static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(MoveData::kJointCount)));
}

Kind kindOf(LuaArgs& args) {
    if (args.count() != 3) return Kind::Joint;
    const double mode = args.checkNumber(3);
    // Truncated toward zero: a magnitude below 1 is 0 (and NaN, which has no
    // integer, counts as 0 too).
    return std::fabs(mode) >= 1.0 ? Kind::Cartesian : Kind::Joint;
}

template <class ReplayTask>
std::shared_ptr<Task> buildReplay(lua_State* state, const rapidjson::Document& doc, Kind kind, double speed,
                                  int number) {
    auto task = std::make_shared<ReplayTask>();
    MoveData& data = task->getData();
    const bool read = kind == Kind::Joint ? readSamples(doc, "replay", jointCount(), data.joints_data)
                                          : readSamples(doc, "replay_cart", MoveData::kPoseCount, data.pose_data);
    if (!read || !readCommon(doc, data)) CallContract::raise(state, 0, kParseError);
    data.vel = speed;
    if (kind == Kind::Cartesian) {
        std::string tool;
        std::string wobj;
        if (!readName(doc, "tool", tool) || !readName(doc, "wobj", wobj)) CallContract::raise(state, 0, kParseError);
        resolveTool(state, number, tool, data);
        resolveWobj(state, number, wobj, data);
    }
    task->block = Task::SelfFollowed;
    return task;
}

}  // namespace

int robot_replay(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    CallContract::checkArgCount(state, 2, 1);
    LuaArgs args(state);
    const std::string name = args.checkString(1);
    const double speed = args.checkNumber(2);
    const Kind kind = kindOf(args);

    std::string path;
    std::optional<std::string> text;
    if (Path_Recorder::replayPath(name, path)) text = readWhole(path);
    if (!text) CallContract::raise(state, 0, kOpenFailed);
    rapidjson::Document doc;
    // Iterative: the nesting of a file cannot exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(text->c_str(), text->size());
    text.reset();
    if (doc.HasParseError() || !doc.IsObject()) CallContract::raise(state, 0, kParseError);

    std::shared_ptr<Task> task = kind == Kind::Joint
                                     ? buildReplay<MoveTeachReplayTask>(state, doc, kind, speed, args.count())
                                     : buildReplay<MoveTeachReplayCartTask>(state, doc, kind, speed, args.count());
    CallContract::leaveTask(state, std::move(task));
    return 0;
}

}  // namespace rc::control
