#include "control/channels/scriptlib/ProgramCallScript.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control/base/RCError.h"
#include "control/base/values/ProgramValues.h"
#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/ScriptErrors.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/OwnDocuments.h"
#include "control/filesystem/PlainFileName.h"
#include "control/filesystem/System.h"
#include "control/program/RunProgramTask.h"
#include "control/channels/scriptlib/FlowScript.h"
#include "control/channels/scriptlib/ScriptArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/TaskLog.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using compiler::CallContract;

constexpr std::chrono::milliseconds kSubProgramSettle{200};

constexpr ArgSchema kLogName{1, "name", ArgSchema::Kind::String, ""};
// Read without a check: 0 writes anew, 1 appends, anything else closes.
constexpr int kLogOperation = 2;
constexpr ArgSchema kLogText{1, "text", ArgSchema::Kind::String, ""};
constexpr std::uint32_t kSaveFileError = 2821;

// The program log file: one stream for the process, closed at start, and
// the name the program opened it under.
std::mutex g_logFileMutex;
std::ofstream g_logFile;
std::string g_logName;

// Neither function returns anything a program could test, so text the disk
// refused (a full disk, say) is raised with the system's reason; the stream
// then stays failed, and silent, until the program opens it anew.
void raiseLostText(int err) {
    const std::string title = Globalization::T("Save file error");
    const std::string detail = g_logName + ": " + (err != 0 ? std::strerror(err) : "the text was not written");
    const RCError raised(0, 1, kSaveFileError, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0,
                         false);
}

std::string stringArgument(lua_State* state, int index) {
    luaL_checktype(state, index, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, index, &length);
    return std::string(text, length);
}

// The name joined to the program folder; false for a name that would lead
// out of it.
bool programPath(const std::string& name, std::string& path) {
    const std::string folder = programFolder();
    return !folder.empty() && FileOperation::confinePath(folder, name, path);
}

bool logPath(const std::string& home, const std::string& name, std::string& path) {
    return FileOperation::confinePath(home + "/" + OwnDocuments::kLogsFolder, name, path);
}

// The refusal of the name with its reason, in brackets as the interpreter
// gives an argument's: the program's error record keeps a message up to a
// further ':' only.
[[noreturn]] void refuseLogName(const char* why) {
    refuseCall(kLogName.position, std::string(script_text::kParameterMismatch) + " (" + why + ")");
}

// Refuses an empty log name and one with an entry that is no plain file
// name (a control byte, an entry too long); "." and ".." entries and an
// absolute name are left to the confinement, which opens nothing for them.
void checkLogName(const std::string& name) {
    if (name.empty()) refuseLogName(PlainFileName::refusal(name));
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string entry = name.substr(start, end - start);
        if (!entry.empty() && entry != "." && entry != "..") {
            if (const char* why = PlainFileName::refusal(entry)) refuseLogName(why);
        }
        start = end + 1;
    }
}

// Loads the file as text and runs it in the calling state, with no
// arguments and every result kept. A load or run error becomes the
// program's script error with the interpreter's message; the end of the
// state (a stop, a script function's error outside test mode) goes on
// unwinding as it came.
void runFile(lua_State* state, const std::string& path) {
    int status = compiler::RobotCompilerHelp::loadFile(state, path.c_str());
    if (status == LUA_OK) status = lua_pcall(state, 0, LUA_MULTRET, 0);
    if (status == LUA_OK) return;
    if (status < 0) throw compiler::ScriptStop();
    const char* message = lua_tostring(state, -1);
    const std::string text = message != nullptr ? message : "";
    lua_pop(state, 1);
    failCall(state, CallFault::kProgramFailed, text);
}

// Enters the file on the calling state's chain of program calls; a file
// already on it is refused.
void enterCall(lua_State* state, const std::string& path, bool luaFile) {
    if (compiler::GlobalC::getMedia(state)->checkProgramArround(path, luaFile))
        failCall(state, CallFault::kProgramLoopCall);
}

void leaveCall(lua_State* state, const std::string& path) {
    compiler::GlobalC::getMedia(state)->exitProgramArround(path);
}

// The sub-program texts the user interface shows while a call runs; the
// outermost call of the main state also names its block as the one a
// sub-program error is reported under.
class SubProgramShown {
public:
    SubProgramShown(lua_State* state, const std::string& name, const std::string& code) {
        ProgramRunState::setText(ProgramRunState::subprogram_code, code);
        ProgramRunState::setText(ProgramRunState::subprogram_name, name);
        ProgramRunState::subprogram_index.fetch_add(1);
        if (auto logger = tasklog::logger()) logger->info("subProgram info: {}", name);
        if (compiler::GlobalC::getMedia(state)->main_state != 0 &&
            ProgramRunState::getText(ProgramValues::s_subpro_error_tree).empty()) {
            ProgramRunState::setText(ProgramValues::s_subpro_error_tree, code);
            outermost_ = true;
        }
    }
    // Only a call that returned normally clears them: after an error they
    // name the failing call until the run's end empties them.
    void returned() {
        ProgramRunState::setText(ProgramRunState::subprogram_name, std::string());
        ProgramRunState::setText(ProgramRunState::subprogram_code, std::string());
        if (outermost_) ProgramRunState::setText(ProgramValues::s_subpro_error_tree, std::string());
    }

private:
    bool outermost_ = false;
};

}  // namespace

std::string programFolder() {
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    std::string projectDir;
    // A project name that leads out of the project folder names no folder:
    // every program name is then refused.
    if (!DocumentFolders::projectFolder(project, projectDir)) return std::string();
    return projectDir + "/program";
}

int script(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string name = stringArgument(state, 1);
    std::string path;
    // Refused like a file that is not there.
    if (!programPath(name, path))
        failCall(state, CallFault::kProgramNotFound, name);
    enterCall(state, path, true);
    runFile(state, path);
    leaveCall(state, path);
    return 0;
}

int sub_program(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    {
        InterpreterRelease release(state);
        RTT::os::Clock::sleepFor(kSubProgramSettle);
    }
    const std::string name = shownTextArgument(state, 1);
    const std::string code = shownTextArgument(state, 2);
    SubProgramShown shown(state, name, code);
    std::string path;
    std::string generated;
    BlockTranslation outcome = BlockTranslation::Translated;
    if (programPath(name, path)) {
        std::vector<std::string> variableNames;
        generated = RunProgramTask::json2Lua(path, true, variableNames, nullptr, &outcome);
    }
    if (generated.empty()) failCall(state, CallFault::kProgramParseFailed);
    // Its script does nothing: the caller would go on as if it had run.
    if (const char* reason = refusalOf(outcome)) failCall(state, CallFault::kProgramRefused, reason);
    enterCall(state, generated, false);
    runFile(state, generated);
    leaveCall(state, generated);
    shown.returned();
    return 0;
}

int file_operate(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::string path;
    bool confined = false;
    const auto [name, operation] = readOrRefuse(state, [&](ScriptArgs& args) {
        script_args::require(args, 2, 1);
        std::string file = script_args::string(args, kLogName);
        // Truncated toward zero; what is no number counts as 0.
        const double op = std::trunc(args.toNumber(kLogOperation));
        // A close names no file.
        if (op == 0 || op == 1) {
            checkLogName(file);
            confined = logPath(home, file, path);
            // The logs the controller writes are the record of what
            // happened: a program neither empties nor adds to them.
            if (confined && OwnDocuments::of(home, path) != OwnDocuments::Kind::kNone)
                refuseLogName(OwnDocuments::kRefusal);
        }
        return std::make_pair(std::move(file), op);
    });
    std::lock_guard<std::mutex> lock(g_logFileMutex);
    if (operation != 0 && operation != 1) {
        const bool writing = g_logFile.is_open() && g_logFile.good();
        errno = 0;
        g_logFile.close();
        if (writing && g_logFile.fail()) raiseLostText(errno);
        return 0;
    }
    if (!confined) {
        // A refused name opens nothing, as a folder that cannot be written.
        g_logFile.setstate(std::ios::failbit);
        return 0;
    }
    g_logFile.open(path, operation == 0 ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
    if (g_logFile.is_open() && g_logFile.good()) g_logName = name;
    return 0;
}

int write_file(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string text = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 1, 1);
        return script_args::string(args, kLogText);
    });
    std::lock_guard<std::mutex> lock(g_logFileMutex);
    if (!g_logFile.is_open() || !g_logFile.good()) return 0;
    errno = 0;
    g_logFile << text;
    if (!g_logFile.good()) raiseLostText(errno);
    return 0;
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerProgramCallScript() {
    // Program calls and files.
    SysFunRegistry::add({
        {"sub_program", sub_program},
        {"script", script},
        {"file_operate", file_operate},
        {"write_file", write_file},
    });
}

}  // namespace rc::control
