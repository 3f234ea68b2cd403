#pragma once
// The program editor's file operations inside the current project's folder
// P = <home>/project/<current project>, worked out afresh at every call so
// that after a project switch the next call works on the new project:
// programs in P/program (".jspf" block programs, ".lua" and ".script" Lua
// text, a ".script" being generated from the ".jspf" of the same name) and
// recorded tracks in P/replay.
//
// Names are paths relative to P, as the editor sends them ("program/...").
// They must lead into P/program or P/replay, or through the link
// P/program/.__plugins that the start-up makes into P/plugins: a name that
// begins with '/', holds a ".." element, names anything else of P (its
// documents, such as safety.json or project_setting.json, or another
// folder) or leads out of its folder through a symbolic link is refused
// with -1 and nothing is touched. The operations that read, write, rename
// or delete take only an entry strictly inside one of these folders; the
// list operations also take the folder itself ("program"). A current
// project that names no folder inside <home>/project refuses every name.
//
// Ownership: FileSystem creates the one instance, which owns the one track
// recorder; a recording thread holds the recorder too, so the recorder lives
// as long as its last recording.
// Threading: the program tasks call from the file handler's thread one at a
// time; the recording stop flag is an atomic that any thread may read. Not
// for real-time paths.
#include <cstdint>
#include <memory>
#include <string>

#include "control/filesystem/Path_Recorder.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class ProjectProgram : public SerializeInterface {
public:
    // Raised by exportProgram2 when packing or delivering fails
    // ("Export directory error", "Compress file fail:" + folder).
    static constexpr std::uint32_t kExportError = 2824;
    // Raised by startRecordTrack while a recording runs
    // ("Start record error", "record task exist").
    static constexpr std::uint32_t kRecordError = 160;
    // Returned without an error record for a refused name or folder.
    static constexpr int kRefused = -1;
    // The project's folder of programs; the plug-ins' programs, and the link
    // inside the program folder through which the editor reaches them.
    // Recorded tracks lie in Path_Recorder::kReplayFolder.
    static constexpr const char* kProgramFolder = "program";
    static constexpr const char* kPluginFolder = "plugins";
    static constexpr const char* kPluginLink = ".__plugins";

    // Makes `project`/program/.__plugins the link "../plugins", relative, so
    // that it leads into its own project wherever the project is copied,
    // renamed, exported or imported; P/plugins is made when missing. A file
    // or link in its place is replaced, a folder is left alone. False when
    // the link could not be made.
    static bool makePluginLink(const std::string& project);

    // The delegating operations return 0 or the code of the error that the
    // file operation raised (see FileOperation).
    int loadProg(const std::string& name, std::string& text);
    int saveProg(const std::string& name, const std::string& text);
    // As saveProg; after a save `mtime` is the saved file's modification
    // time (seconds since the epoch), else it is left as it was and
    // `reason`, when given, says why the file could not be written.
    int saveProg(const std::string& name, const std::string& text, std::int64_t& mtime,
                 std::string* reason = nullptr);
    int renameProg(const std::string& name, const std::string& newName);
    // Deletes the file and its generated ".script" and ".lua" siblings (the
    // siblings also when the file itself is gone); 1 when the file itself
    // could not be deleted, else 0.
    int deleteProg(const std::string& name);
    int addFolder(const std::string& name);
    int deleteFolder(const std::string& name);
    int renameFolder(const std::string& name, const std::string& newName);
    // The listings of a folder; the program folder's start-up link
    // (kPluginLink) is no program and is left out.
    int loadProgramList(const std::string& path, std::string& list);
    int loadProgramListDetail(const std::string& path, std::string& list);

    // Whether `name` is an editor name (as above) of an entry strictly
    // inside P/program (the plug-ins' programs included), so a program name
    // the project settings may hold; whether the file exists is not asked.
    bool isProgramName(const std::string& name);

    // Paths are taken as given: the tasks confine them first (RequestPaths).
    int exportProgram(const std::string& path, const std::string& target);
    int importProgram(const std::string& path, const std::string& target);
    // gzip-compressed tar of the contents of `path` ("./..." members),
    // staged in <home>/.temp and delivered as `target`. -1 without a record
    // when `path` cannot be read or `target` names no file.
    int exportProgram2(const std::string& path, const std::string& target);
    // Does nothing and returns -1.
    int importProgram2(const std::string& path, const std::string& target);

    // Starts a recording into P/replay/<name> on a thread of its own and
    // returns 0 at once. A name that is not one plain file name
    // (PlainFileName) is refused with -1; a start while a recording
    // runs raises "Start record error", "record task exist" and returns its
    // code, leaving that recording running. `mode`, `tool`, `wobj` and `interval` go to the recorder.
    int startRecordTrack(const std::string& name, std::int32_t mode, const std::string& tool, const std::string& wobj,
                         float interval);
    // The running recording, if any, takes its last sample, writes its file
    // and ends; returns at once.
    void stopRecordTrack();
    // 1 when no recording runs, 0 while one runs.
    int isRecordStop() const;
    // The recorder, for wiring the status snapshot it samples.
    std::shared_ptr<Path_Recorder> getRecorder() const { return m_recorder; }

    // A document without a file of its own.
    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;
    int saveToFile(const char* path) override;
    using SerializeInterface::saveToFile;
    void readFromFile(const char* path) override;

private:
    std::shared_ptr<Path_Recorder> m_recorder = std::make_shared<Path_Recorder>();
};

}  // namespace rc::control
