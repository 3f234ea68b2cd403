/*
 * Runs a recording from admission to the finished replay file. A caller gets a ticket from admit
 * and passes it to record, which samples in a loop for as long as the stop flag is clear and the
 * ticket is the newest. The samples are held in memory and turned into JSON after the loop, so the
 * file is written in one go. The state mutex covers short changes of flag, ticket, source and
 * pause, while the recording mutex is held for a whole recording and makes a newer one wait for
 * the older one's file.
 */
#include "control/filesystem/Path_Recorder.h"

#include <unistd.h>

#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/model/DataBlock.h"

namespace rc::control {

namespace {

// Building the error object is all that is done to report it; the object itself is then dropped.
void raiseLimitError(std::uint32_t number, const char* title) {
    const std::string text = Globalization::T(title);
    const RCError err(0, Path_Recorder::kErrorCategory, number, text.c_str(), "", RCError::PAUSE, true, false, "", 0,
                      false);
    (void)err;
}

// A float sample widened to double; the writer cuts it to six decimals. A
// value that is not a number has no JSON form and is written as 0.
void writeValue(rapidjson::Writer<rapidjson::StringBuffer>& w, float value) {
    // Infinities become 0 as well. The writer would refuse such a value and emit nothing, leaving
    // a gap in the array or after the key.
    w.Double(std::isfinite(value) ? static_cast<double>(value) : 0.0);
}

// `key` and its samples, one array per sample.
template <class Sample>
void writeRows(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, const std::vector<Sample>& rows) {
    w.Key(key);
    w.StartArray();
    for (const Sample& s : rows) {
        w.StartArray();
        for (float v : s) writeValue(w, v);
        w.EndArray();
    }
    w.EndArray();
}

// Whole microseconds of an interval in seconds, bounded by a day.
std::chrono::microseconds intervalPause(float interval) {
    double us = static_cast<double>(interval) * 1e6;
    // The negated comparison also catches a value that is not a number, and the bound keeps the
    // integer cast in range: 0.5 s gives 500000, while 100000 s is cut to one day.
    if (!(us < Path_Recorder::kMaxPauseMicroseconds)) us = Path_Recorder::kMaxPauseMicroseconds;
    return std::chrono::microseconds(static_cast<std::int64_t>(us));
}

}  // namespace

Path_Recorder::Path_Recorder() = default;

bool Path_Recorder::replayPath(const std::string& name, std::string& path) {
    auto fs = FileSystem::getInstance();
    std::string project;
    std::string folder;
    return DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), project) &&
           DocumentFolders::confinedName(project, kReplayFolder, folder) &&
           FileOperation::confinePath(folder, name, path);
}

void Path_Recorder::setSource(Source source) {
    std::lock_guard<std::mutex> lock(m_state_mu);
    m_source = source;
}

void Path_Recorder::setPause(Pause pause) {
    std::lock_guard<std::mutex> lock(m_state_mu);
    m_pause = std::move(pause);
}

std::uint64_t Path_Recorder::admit() {
    std::lock_guard<std::mutex> lock(m_state_mu);
    // Test and change happen under one lock, so two callers cannot both be admitted. Tickets start
    // at 1, which leaves 0 free to mean refused.
    if (!m_stop.load()) return 0;
    m_stop.store(false);
    // A recording still pausing after a stop sees the new ticket and ends.
    const std::uint64_t ticket = m_ticket.load() + 1;
    m_ticket.store(ticket);
    m_interrupt.request();
    return ticket;
}

void Path_Recorder::stop() {
    std::lock_guard<std::mutex> lock(m_state_mu);
    m_stop.store(true);
    m_interrupt.request();
}

void Path_Recorder::finish(std::uint64_t ticket) {
    std::lock_guard<std::mutex> lock(m_state_mu);
    if (m_ticket.load() == ticket) m_stop.store(true);
}

void Path_Recorder::pause(std::uint64_t ticket, std::chrono::microseconds duration) {
    std::unique_lock<std::mutex> lock(m_state_mu);
    if (m_pause) {
        // The hook runs on a copy with the lock released, so it may itself call stop or setPause,
        // which take the same mutex.
        Pause hook = m_pause;
        lock.unlock();
        hook(duration);
        return;
    }
    lock.unlock();
    // On the process's clock, as the motion being recorded runs: in a
    // simulation the interval between samples is simulated time (a replay
    // plays them back one interval apart on that clock).
    if (current(ticket)) {
        RTT::os::Clock::sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(duration), &m_interrupt);
    }
}

void Path_Recorder::readSample(const Source& source, JointSample& joint, CartSample& cart) const {
    const DataBlock& block = source.block != nullptr ? *source.block : GlobalValue::s_data_robot;
    // Stays empty when the source has no mutex. Otherwise it is held over both loops, so joints
    // and pose come from the same published state.
    std::unique_lock<std::mutex> lock;
    if (source.mutex != nullptr) lock = std::unique_lock<std::mutex>(*source.mutex);
    for (std::size_t i = 0; i < joint.size(); ++i) joint[i] = block.joints[i].position;
    for (std::size_t i = 0; i < cart.size(); ++i) cart[i] = block.tcpPoseUser[i];
}

void Path_Recorder::record(const std::string& name, std::int32_t mode, const std::string& tool,
                           const std::string& wobj, float interval) {
    record(m_ticket.load(), name, mode, tool, wobj, interval);
}

void Path_Recorder::record(std::uint64_t ticket, const std::string& name, std::int32_t mode, const std::string& tool,
                           const std::string& wobj, float interval) {
    // A value that is not a number counts as negative.
    if (!(interval >= 0.0f)) interval = mode == kTimeTriggered ? kDefaultTimeInterval : kDefaultMoveInterval;

    std::lock_guard<std::mutex> recording(m_record_mu);
    // Reset after taking the recording mutex, or it would wipe the request meant to wake the
    // previous recording. A stop that came before this line is not lost, since the loop tests the
    // flag and ticket.
    m_interrupt.reset();
    Source source;
    {
        std::lock_guard<std::mutex> lock(m_state_mu);
        // Copied once, so a setSource during a recording takes effect with the next one.
        source = m_source;
    }
    std::vector<JointSample> joints;
    std::vector<CartSample> carts;
    joints.reserve(kMaxSamples);
    carts.reserve(kMaxSamples);

    JointSample joint{};
    CartSample cart{};
    const auto append = [&] {
        joints.push_back(joint);
        carts.push_back(cart);
    };
    readSample(source, joint, cart);
    append();
    int n = 0;
    while (current(ticket)) {
        if (mode == kMovementTriggered) {
            readSample(source, joint, cart);
            double moved = 0.0;
            // Compared with the last stored sample, not the last one read, so slow motion adds up:
            // 0.05 rad in one pass stores nothing, another 0.05 the same way makes 0.10 and is
            // stored.
            for (std::size_t i = 0; i < joint.size(); ++i) moved += std::fabs(joints.back()[i] - joint[i]);
            if (moved > kMoveThreshold) {
                append();
                // Tested after the append and before the count: samples are stored with n from 0
                // to 496, which is 497, and the first and last make 499.
                if (n > kMoveLoopLimit) {
                    raiseLimitError(kPathLengthError, "Path length exceed limit");
                    break;
                }
                ++n;
            }
            pause(ticket, kMovePass);
        } else if (mode == kTimeTriggered) {
            readSample(source, joint, cart);
            append();
            pause(ticket, intervalPause(interval));
            // The same count with the higher limit: n runs from 0 to 501, so 502 loop samples plus
            // two fill kMaxSamples, 504, exactly.
            if (n > kTimeLoopLimit) {
                raiseLimitError(kRecordingTimeError, "Recording time exceed limit");
                break;
            }
            ++n;
        } else {
            // Any other mode stores nothing in the loop and waits to be stopped, so its file holds
            // just the first and last sample.
            pause(ticket, kMovePass);
        }
    }
    readSample(source, joint, cart);
    append();

    const std::string text = toJson(joints, carts, interval, mode, tool, wobj);
    std::string path;
    if (!replayPath(name, path)) {
        fsdetail::logWarning("track \"" + name + "\" not written: no replay folder for it in the current project");
    } else if (fsdetail::writeFileAtomic(path, text, 0666 & ~fsdetail::processUmask(), false) != 0) {
        fsdetail::logWarning("track \"" + name + "\" not written: " + path + " cannot be written");
    }
    // Comes after the write, so when a recording ended at its limit, isStopped turns true once the
    // file has been dealt with.
    finish(ticket);
    syncFileSystems();
}

std::string Path_Recorder::toJson(const std::vector<JointSample>& joints, const std::vector<CartSample>& carts,
                                  float interval, std::int32_t mode, const std::string& tool,
                                  const std::string& wobj) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.SetMaxDecimalPlaces(kDecimalPlaces);
    w.StartObject();
    writeRows(w, "replay", joints);
    writeRows(w, "replay_cart", carts);
    w.Key("interval");
    writeValue(w, interval);
    w.Key("mode");
    w.Int(mode);
    w.Key("tool");
    // The length is passed along so that a NUL byte inside the name does not cut it short.
    w.String(tool.c_str(), static_cast<rapidjson::SizeType>(tool.size()));
    w.Key("wobj");
    w.String(wobj.c_str(), static_cast<rapidjson::SizeType>(wobj.size()));
    w.EndObject();
    return std::string(buf.GetString(), buf.GetSize()) + "\n";
}

}  // namespace rc::control
