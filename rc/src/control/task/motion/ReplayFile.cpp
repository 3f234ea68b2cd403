/*
 * Loads a recording in stages: resolve the name, read the file, parse it, convert the samples,
 * then the timing and, for a Cartesian replay, the frame names. A failure before the whole text is
 * in memory gives OpenFailed, a later one ParseError. Values go into the caller's records as they
 * are converted, so after a ParseError these can be partly filled.
 */
#include "control/task/motion/ReplayFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/filesystem/Path_Recorder.h"

namespace rc::control {

namespace {

constexpr std::size_t kReadChunk = 4096;

// The whole content of a regular file, or nothing.
std::optional<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    // The check is made on the open descriptor, so it holds for the very file that is read, even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string out;
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                // The result is set only at end of file: a read error leaves it empty instead of
                // passing on a truncated text. A read interrupted by a signal is retried.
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

// Needs used <= N. A row may be longer than used: the surplus is ignored, and slots from used up
// to N stay zero. A missing key counts as success with found false and an empty list.
template <std::size_t N>
bool readSamples(const rapidjson::Value& doc, const char* key, std::size_t used,
                 std::vector<std::array<double, N>>& out, bool& found) {
    out.clear();
    const auto member = doc.FindMember(key);
    found = member != doc.MemberEnd();
    if (!found) return true;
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

bool readTiming(const rapidjson::Value& doc, ReplayFileMembers& m) {
    const auto mode = doc.FindMember("mode");
    m.hasMode = mode != doc.MemberEnd();
    if (m.hasMode) {
        std::uint64_t bits = 0;
        if (mode->value.IsInt64())
            bits = static_cast<std::uint64_t>(mode->value.GetInt64());
        else if (mode->value.IsUint64())
            bits = mode->value.GetUint64();
        else
            return false;
        // Only the low byte survives, read as signed: 255 and -1 both give -1, and 256 gives 0.
        m.mode = static_cast<std::int8_t>(static_cast<std::uint8_t>(bits & 0xFFu));
    }
    const auto interval = doc.FindMember("interval");
    m.hasInterval = interval != doc.MemberEnd();
    if (m.hasInterval) {
        if (!interval->value.IsNumber()) return false;
        m.interval = interval->value.GetDouble();
    }
    return true;
}

bool readName(const rapidjson::Value& doc, const char* key, bool& found, std::string& name) {
    name.clear();
    const auto member = doc.FindMember(key);
    found = member != doc.MemberEnd();
    if (!found) return true;
    if (!member->value.IsString()) return false;
    name.assign(member->value.GetString(), member->value.GetStringLength());
    return true;
}

}  // namespace

ReplayFileRead readReplayFile(const std::string& name, ReplayKind kind, std::size_t joints, MoveData& data,
                              ReplayFileMembers& members) {
    // Clears flags left by an earlier call. The sample lists are not touched until the parse has
    // succeeded, so after OpenFailed data still holds its former samples.
    members = ReplayFileMembers();
    std::string path;
    std::optional<std::string> text;
    if (Path_Recorder::replayPath(name, path)) text = readWhole(path);
    if (!text) return ReplayFileRead::OpenFailed;
    rapidjson::Document doc;
    const bool parsed = static_cast<bool>(v::common::parseJson(doc, text->data(), text->size()));
    // Frees the raw text before the samples are copied out, to keep peak memory down.
    text.reset();
    if (!parsed || !doc.IsObject()) return ReplayFileRead::ParseError;
    const bool samples = kind == ReplayKind::Joint
                             ? readSamples(doc, "replay", joints, data.joints_data, members.hasSamples)
                             : readSamples(doc, "replay_cart", MoveData::kPoseCount, data.pose_data,
                                           members.hasSamples);
    if (!samples || !readTiming(doc, members)) return ReplayFileRead::ParseError;
    // A joint replay skips both names: their flags stay false even if the file has them, and a
    // malformed one is no error there.
    if (kind == ReplayKind::Cartesian &&
        (!readName(doc, "tool", members.hasTool, members.tool) || !readName(doc, "wobj", members.hasWobj, members.wobj)))
        return ReplayFileRead::ParseError;
    return ReplayFileRead::Ok;
}

}  // namespace rc::control
