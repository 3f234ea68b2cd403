#pragma once
// The track-recording tasks of the program files (main type 4): they start
// and stop the project's track recorder (ProjectProgram, Path_Recorder) and
// read back the settings stored in a replay file.
//
// - "startRecordTrack" (4/4): "req" {"name" (required), "mode" (0), "tcp"
//   (""), "user" (""), "interval" (5 s)}. Finished once the recording
//   thread runs; error when the name is not one plain file name
//   (recordNameRefusal: "Parameter mismatch: " and what is wrong with it)
//   or a recording runs ("record task exist"); the reply's error says
//   which.
// - "stopRecordTrack" (4/5): tells the recording to end and finishes at
//   once, also when none runs; the recorder then writes its file.
// - "getRecordTrackParams" (4/12): "req" {"name" (required)}; answers the
//   file's "mode", its "wobj" as "user" and its "tool" as "tcp". Error for a
//   name holding a control byte (replayNameRefusal), a name outside the
//   replay folder, a file that cannot be read (load error) or that is not
//   a JSON object ("File parse error", 1/2823).
//
// A request without "name", or with a key of the wrong JSON kind, or an
// interval beyond the float range, is refused when it is read.
//
// Ownership: created by name through the task registry, owned by the
// dispatcher. Threading: run() is called once on the file handler's thread
// and never waits for the recording thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class StartRecordTrackTask : public TaskCopy<StartRecordTrackTask, TaskHelp<wireOf(TaskFamily::kProgram), 4>> {
public:
    static constexpr float kDefaultInterval = 5.0f;  // s

    StartRecordTrackTask() = default;
    StartRecordTrackTask(const StartRecordTrackTask& other)
        : TaskCopy(other), name(other.name), mode(other.mode), tool(other.tool), wobj(other.wobj),
          interval(other.interval) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    std::int32_t mode = 0;
    std::string tool;
    std::string wobj;
    float interval = kDefaultInterval;
};

class StopRecordTrackTask : public TaskCopy<StopRecordTrackTask, TaskHelp<wireOf(TaskFamily::kProgram), 5>> {
public:
    std::string getDescribe() override { return "StopRecordTrackTask"; }
    void run(void* context) override;
};

class GetRecordTrackParamsTask : public TaskCopy<GetRecordTrackParamsTask, TaskHelp<wireOf(TaskFamily::kProgram), 12>> {
public:
    // "File parse error" of a replay file that is not a JSON object.
    static constexpr std::uint32_t kParseErrorCategory = 1;
    static constexpr std::uint32_t kParseError = 2823;

    GetRecordTrackParamsTask() = default;
    GetRecordTrackParamsTask(const GetRecordTrackParamsTask& other)
        : TaskCopy(other), name(other.name), mode(other.mode), tool(other.tool), wobj(other.wobj) {}

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // The base answer with "mode", "user" and "tcp" after "error".
    std::string toString() override;

    std::string name;
    std::int32_t mode = 0;  // filled by run
    std::string tool;
    std::string wobj;
};

}  // namespace rc::control
