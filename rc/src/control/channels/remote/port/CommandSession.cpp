/*
 * Takes the bytes one port connection reads, cuts them into pieces and answers each piece on the
 * same socket. commandTranslate feeds the splitter and handle sorts its pieces: a command goes
 * through the parenthesis check to dispatch, while script text is gathered until its end mark,
 * saved in the project and run. Decisions rest on a copy of the published robot and program
 * states; tasks go to RobotService, and a refusal leaves its reason behind for "getlasterror". An
 * uploaded script's end is reported later through the task's callback, which may find the session
 * gone. The write mutex covers the socket and attached_, the mode mutex the flags that the
 * callback changes too.
 */
#include "control/channels/remote/port/CommandSession.h"

#include <sys/socket.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/StringUtil.h"
#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusPublication.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"
#include "control/task/Task.h"
#include "control/task/param/ParamOperations.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskRefusal.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

// Program states the commands test.
constexpr int kProgramStopped = ::rc::control::ProgramValues::kProgramStopped;
constexpr int kProgramRunning = ::rc::control::ProgramValues::kProgramRunning;
constexpr int kProgramPaused = ::rc::control::ProgramValues::kProgramPaused;

// The pauses around the hand-over of an uploaded script, on the process's
// clock: the file settles before the run task opens it, the task is taken
// before the connection reads on, and the end reply follows the task's.
constexpr std::chrono::milliseconds kAfterSave{100};
constexpr std::chrono::milliseconds kAfterSubmit{50};
constexpr std::chrono::milliseconds kBeforeEndReply{50};

// The speed of "run(<program>,<speed>)": one number and nothing else
// (blanks around it allowed). Read by strtod alone, "abc" was a speed of 0
// and "50abc" one of 50, and the program started at it.
std::optional<double> runSpeed(const std::string& text) {
    // strtod skips leading blanks itself, so the loop further down has to step over trailing ones
    // alone. " 50 " gives 50; "50abc" stops at 'a' and is refused.
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // No digits were consumed, as with an empty text or "abc"; the 0 that strtod returns here must
    // not count as a speed.
    if (end == begin) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    // "inf", "nan" and the overflowing "1e999" are read to their end by strtod, so the finite test
    // is what refuses them. The range is not tested here; the caller leaves that to
    // setGlobalSpeed.
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A program name below the project's program folder: not empty, not
// absolute, no ".." component.
bool plainRelativeName(const std::string& name) {
    // The test is on the text alone and touches no file: "sub/a.lua" passes, "/a.lua" and
    // "sub/../a.lua" do not, and "a..b" passes because a whole component must equal "..". Links
    // are dealt with later by confinePath in runCommand.
    if (name.empty() || name.front() == '/') return false;
    for (const std::string& part : split(name, '/'))
        if (part == "..") return false;
    return true;
}

// The request of the run task for `programPath` (project-relative).
std::string runRequest(const std::string& programPath) {
    // The writer escapes quotes and backslashes, so a name sent by the peer cannot break out of
    // its string. For "program/a.lua" the result is
    // {"task":"runProg","req":{"name":"program/a.lua"}}.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("task");
    w.String("runProg");
    w.Key("req");
    w.StartObject();
    w.Key("name");
    w.String(programPath.c_str(), static_cast<rapidjson::SizeType>(programPath.size()));
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// <home>/project/<project>, the current project's folder; false when the
// settings name none that is valid.
bool projectFolder(std::string& out) {
    auto fs = FileSystem::getInstance();
    auto settings = fs ? fs->getSystemSetting() : nullptr;
    return settings && DocumentFolders::projectFolder(settings->getProject(), out);
}

}  // namespace

namespace {

// What the port's connections received and answered, all of them together:
// a peer's commands come as fast as it sends them.
PeerLogBudget& transcriptLines() {
    // A function-local static: one budget shared by every session, so opening more connections
    // does not raise the amount logged.
    static PeerLogBudget budget("port 2000 commands");
    return budget;
}

}  // namespace

CommandSession::CommandSession(int fd) : fd_(fd), logger_(spdlog::get("global_logger")) {}

// Counting alone would accept ")(", so a closing parenthesis with none open fails at once. Text
// without parentheses, the empty text included, is balanced.
bool CommandSession::matchParentheses(const std::string& text) {
    long open = 0;
    for (char c : text) {
        if (c == '(') {
            ++open;
        } else if (c == ')') {
            if (open == 0) return false;
            --open;
        }
    }
    return open == 0;
}

// Sends one reply line, adding the line feed unless the text already contains one. Returns what
// send returns, which may be less than the line's length, or -1 after detach. Reader and task
// callback both write through here, and the lock keeps their lines apart.
long CommandSession::writeWithLog(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(write_mutex_);
    if (!attached_) return -1;
    std::string line = text;
    if (line.find('\n') == std::string::npos) line.push_back('\n');
    // MSG_DONTWAIT keeps a peer that does not read from holding up the caller while the lock is
    // held; MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
    // would end the process.
    const long written = static_cast<long>(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
    if (logger_) transcriptLines().write(*logger_, "", v::common::StringUtil::oneLine(text));
    return written;
}

void CommandSession::refuse(const char* reply, const char* command, const std::string& reason) {
    // The order matters: the reason is recorded first, then its publication awaited, then the
    // reply sent. With the reply first, a quick peer could ask for the error and read the previous
    // one.
    TaskRefusal::refuseCommand(command, reason);
    // getlasterror right after the reply reads this reason.
    StatusPublication::awaitCurrent();
    writeWithLog(reply);
}

// Why a command that needs the arm enabled and no program running cannot
// start now.
const char* CommandSession::notReadyToRun(const States& s) {
    // The arm is tested before the program, so a robot that is not enabled gets that reason even
    // while a program runs. A null result means ready.
    if (s.robot != robot_state::kEnable) return "Robot is not enabled";
    if (s.program != kProgramStopped) return "A program is running";
    return nullptr;
}

// Waits for a write in progress to finish, as both take the same lock. Once it returns,
// writeWithLog no longer touches fd_, so a late task callback cannot send into a descriptor number
// that has been reused.
void CommandSession::detach() {
    std::lock_guard<std::recursive_mutex> lock(write_mutex_);
    attached_ = false;
}

bool CommandSession::scriptMode() const {
    std::lock_guard<std::mutex> lock(mode_mutex_);
    return scriptMode_;
}

// Copies the four values under one lock, so they belong to the same state of the data block. The
// lock is released on return; a command then works on the copy, which does not follow later
// changes.
CommandSession::States CommandSession::states() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& s = StatusSnapshot::s_data_block;
    return {statusValue(s, StatusField::RobotState), statusValue(s, StatusField::ProgramState),
            statusValue(s, StatusField::SafetyState), statusValue(s, StatusField::OperationMode)};
}

void CommandSession::noteReceived(const std::string& text) {
    TCPServerState::print_index.fetch_add(1, std::memory_order_relaxed);
    {
        // The message is a shared string and needs the lock; the index before it is a counter of
        // its own and is raised atomically.
        std::lock_guard<std::mutex> lock(TCPServerState::print_mutex);
        TCPServerState::print_msg = currentTime() + "Receive: " + text;
    }
    if (logger_) transcriptLines().write(*logger_, "Receive:", v::common::StringUtil::oneLine(text));
}

void CommandSession::commandTranslate(const char* text, long length) {
    if (text == nullptr || length <= 0) return;
    const auto n = static_cast<std::size_t>(length);
    // The log copy ends at the first zero byte, while the splitter gets all n bytes. strnlen keeps
    // the search inside the buffer, which need not be terminated.
    noteReceived(std::string(text, ::strnlen(text, n)));
    splitter_.feed(text, n);
    // The mode is asked again before each piece, because handling one can change it: a read
    // holding "<start>", a script, "<end>" and a command has to be cut as script text in the
    // middle and as a command after it. Reading the mode once per call would mix the two.
    CommandSplitter::Piece piece;
    while (splitter_.next(scriptMode() || droppingScript_, piece)) handle(piece);
}

void CommandSession::handle(const CommandSplitter::Piece& piece) {
    switch (piece.kind) {
        case CommandSplitter::Kind::Overlong:
            writeWithLog("invalid command");
            break;
        case CommandSplitter::Kind::ScriptStart:
            // A refused upload's text, up to its "<end>" (or a new
            // "<start>"), is dropped over as many reads as it spans: a
            // script's body is never taken as commands.
            droppingScript_ = !startScript();
            break;
        case CommandSplitter::Kind::ScriptText:
            if (droppingScript_) {
                // The piece that carries the end mark is dropped as well, and the one after it is
                // handled normally again.
                droppingScript_ = !piece.end;
                break;
            }
            // Script text is not checked: an upload's text is cut wherever
            // the reads end, with its parentheses unbalanced in between.
            collectScript(piece.text, piece.end);
            break;
        case CommandSplitter::Kind::Command:
            // Checked before dispatch, which splits at parentheses and would otherwise take
            // "run(a" for a complete command.
            if (!matchParentheses(piece.text)) {
                writeWithLog("invalid command");
            } else {
                dispatch(piece.text);
            }
            break;
    }
}

// Returns whether the upload was accepted; on false, handle drops the text that follows. The
// acknowledgement is sent before script mode is set.
bool CommandSession::startScript() {
    // Cleared before the readiness test, so text kept from an upload refused at its "<end>" cannot
    // end up in front of a new script.
    script_.clear();
    const States s = states();
    if (const char* why = notReadyToRun(s)) {
        refuse("run fail", "<start>", why);
        return false;
    }
    writeWithLog("prog mode start\n");
    std::lock_guard<std::mutex> lock(mode_mutex_);
    scriptMode_ = true;
    return true;
}

// Appends one piece and, when it carries the end mark, tries to run the whole buffer. A script
// spread over three reads comes here three times, and the first two calls return after appending.
void CommandSession::collectScript(const std::string& scriptText, bool endSeen) {
    {
        std::lock_guard<std::mutex> lock(mode_mutex_);
        endSeen_ = false;
    }
    if (endSeen) {
        {
            std::lock_guard<std::mutex> lock(mode_mutex_);
            endSeen_ = true;
        }
        // Sent before the size and readiness tests, so a refused upload gets "prog mode end"
        // followed by "run fail".
        writeWithLog("prog mode end\n");
    }
    // Tested before appending, so the buffer does not grow beyond the limit; a script of exactly
    // kMaxScriptBytes is still accepted.
    if (script_.size() + scriptText.size() > kMaxScriptBytes) {
        // Too long to hold: the upload is dropped whole, up to its end.
        script_.clear();
        // If this piece already held the end mark, nothing of the upload is left to drop, and
        // dropping on would swallow the commands behind it.
        droppingScript_ = !endSeen;
        {
            std::lock_guard<std::mutex> lock(mode_mutex_);
            scriptMode_ = false;
            endSeen_ = false;
        }
        refuse("run fail", "<end>", "The script is longer than " + std::to_string(kMaxScriptBytes >> 20) + " MiB");
        return;
    }
    script_ += scriptText;
    if (!endSeen) return;
    // Read afresh: the upload may have spanned many reads since startScript, and the robot may
    // have been disabled or a program started meanwhile.
    const States s = states();
    if (const char* why = notReadyToRun(s)) {
        // Script mode stays: the next "<end>" hands the buffer over again.
        refuse("run fail", "<end>", why);
        return;
    }
    submitScript();
}

// Saves the buffer under the fixed script name, replacing the previous upload's file, and submits
// it. Whatever the outcome, the buffer is emptied and the session returns to commands.
void CommandSession::submitScript() {
    std::string project;
    std::string folder;
    bool submitted = false;
    bool saved = false;
    if (projectFolder(project)) {
        folder = project + "/" + kScriptFolder;
        // A result of 0 means the folder exists. The result of creating it is not tested here; a
        // folder that is still absent shows up as a failed save.
        if (FileOperation::folerIsExist(folder) != 0) FileOperation::createDirectory(folder);
        if (FileOperation::saveFile(folder + "/" + kScriptName, script_) == 0) {
            saved = true;
            RTT::os::Clock::sleepFor(kAfterSave);
            submitted = submitProgram(std::string(kScriptFolder) + "/" + kScriptName, true);
            RTT::os::Clock::sleepFor(kAfterSubmit);
        }
    }
    // A refused run task has said why itself.
    if (!saved) {
        // Covers both an invalid current project and a failed write, since saved stays false in
        // either case.
        refuse("run fail", "<end>", "The script could not be saved in the project's program folder");
    } else if (!submitted) {
        // With a callback, submitProgram returns false just when the task could not be created or
        // its request not read. In those cases no callback was attached, so this line is the
        // peer's answer.
        writeWithLog("run fail");
    }
    std::lock_guard<std::mutex> lock(mode_mutex_);
    scriptMode_ = false;
    script_.clear();
}

// Called through the task's callback when the task has ended. A missing task or an end state other
// than Finished is reported as an error. It leaves script_ alone, which belongs to the reading
// side and is not guarded against this call.
void CommandSession::scriptTaskCallback(const std::shared_ptr<Task>& task) {
    RTT::os::Clock::sleepFor(kBeforeEndReply);
    writeWithLog(task && task->getTaskState() == Task::Finished ? "script finish\n" : "script error\n");
    std::lock_guard<std::mutex> lock(mode_mutex_);
    endSeen_ = false;
    scriptMode_ = false;
}

// True just when the task ended as Finished; a task name the factory does not know gives false,
// and the peer then gets the command's fail reply.
bool CommandSession::submitBlocking(const char* name) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    if (!task) return false;
    task->block = Task::Block;
    return RobotService::call(task, Task::TcpPort, -1, -1) == Task::Finished;
}

bool CommandSession::submitSpeed(const std::shared_ptr<Task>& task) {
    // This task comes from setGlobalSpeed and not from the factory by name, so its name is set
    // here.
    task->setName("changeSpeed");
    task->block = Task::Block;
    return RobotService::call(task, Task::TcpPort, -1, -1) == Task::Finished;
}

// The program path is relative to the project folder, for example "program/a.lua". The call does
// not wait for the program's end: a plain "run" gets no end reply and the peer can poll
// "isprogfinish", while an upload is told through the callback.
bool CommandSession::submitProgram(const std::string& programPath, bool withCallback) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("runProg");
    if (!task) {
        if (logger_) logger_->warn("Remote port: the program run task is not available");
        return false;
    }
    try {
        task->fromString(runRequest(programPath));
    } catch (const std::exception&) {
        return false;
    }
    task->block = Task::NonBlock;
    if (withCallback) {
        // A weak pointer, so that a long program does not keep a closed connection's session
        // alive. It needs the session to be owned by a shared_ptr; otherwise lock() gives null and
        // the end reply is not sent.
        std::weak_ptr<CommandSession> session = weak_from_this();
        task->callback = [session](std::shared_ptr<Task> ended) {
            if (auto s = session.lock()) s->scriptTaskCallback(ended);
        };
    }
    // The callback has to be attached before this call, since a refused task may end inside it.
    const int result = RobotService::call(task, Task::TcpPort, -1, -1);
    // A refused task has ended already: "run start" would report a failure
    // as success. An upload's callback still reports it ("script error").
    return result == 0 || withCallback;
}

// Splits "name(argument)" and picks the handler. "run" and "speed" are matched by the part before
// the parenthesis, the others by the whole text, so "state(1)" is an invalid command.
void CommandSession::dispatch(const std::string& text) {
    const std::vector<std::string> fields = split(text, '(');
    const std::string command = fields.empty() ? std::string() : fields.front();
    bool hasArgument = false;
    std::string argument;
    if (fields.size() >= 2) {
        // Text behind the closing parenthesis makes a second part: "run(a)b" leaves "a)b", which
        // splits into "a" and "b" and is refused.
        const std::vector<std::string> inner = split(fields[1], ')');
        if (inner.size() >= 2) {
            writeWithLog("invalid command");
            return;
        }
        if (inner.size() == 1) {
            hasArgument = true;
            argument = inner.front();
        }
    }
    const States s = states();
    if (programCommand(text, s)) return;
    if (command == "run") {
        if (const char* why = notReadyToRun(s)) {
            refuse("run fail", "run", why);
        } else if (!hasArgument) {
            refuse("run fail", "run", "No program named: run(<program>[,<speed>])");
        } else {
            runCommand(argument);
        }
    } else if (command == "speed") {
        if (hasArgument) {
            speedCommand(argument);
        } else {
            refuse("set fail", "speed", "No speed given: speed(<1 to 100>)");
        }
    } else if (text == "state") {
        // Four numbers in a fixed order: robot 5, program 1, safety 1 and mode 0 are sent as
        // "5:1:1:0".
        writeWithLog(std::to_string(s.robot) + ":" + std::to_string(s.program) + ":" + std::to_string(s.safety) +
                     ":" + std::to_string(s.mode));
    } else if (text == "isprogfinish") {
        // "1" means no program is active; a paused program counts as unfinished and gives "0".
        writeWithLog(s.program == kProgramStopped ? "1" : "0");
    } else if (text == "getlasterror") {
        replyLastError();
    } else if (text == "getsysteminfo") {
        replySystemInfo();
    } else {
        writeWithLog("invalid command");
    }
}

// The whole-word commands of the power, shutdown and program tasks, in the
// table's order; false when `text` is none of them.
bool CommandSession::programCommand(const std::string& text, const States& s) {
    // Shared by the commands that report a task's result: the reply is chosen after the blocking
    // submission has returned, so "success" means the task finished.
    auto run = [&](const char* task, const char* ok, const char* fail) {
        writeWithLog(submitBlocking(task) ? ok : fail);
    };
    if (text == "poweron") {
        if (s.robot == robot_state::kPoweroff) {
            run("powerOn", "poweron success", "poweron fail");
        } else {
            // Relies on the numeric order of the robot states: values below kPoweroff belong to
            // the start-up, those above it to a robot that already has power.
            if (s.robot < robot_state::kPoweroff) {
                refuse("poweron fail", "poweron", "The controller has not finished its start-up");
            } else {
                writeWithLog("already poweron");
            }
        }
    } else if (text == "poweroff") {
        if (s.robot == robot_state::kDisable) {
            run("powerOff", "poweroff success", "poweroff fail");
        } else {
            if (s.robot == robot_state::kPoweroff) {
                writeWithLog("already poweroff");
            } else {
                refuse("poweroff fail", "poweroff",
                       s.robot == robot_state::kEnable ? "Robot is enabled: disable it before the power-off"
                                                       : "The robot is not powered on and disabled");
            }
        }
    } else if (text == "enable") {
        if (s.robot == robot_state::kDisable) {
            run("enable", "enable success", "enable fail");
        } else {
            if (s.robot == robot_state::kEnable) {
                writeWithLog("already enable");
            } else {
                refuse("enable fail", "enable", "Robot is not powered on");
            }
        }
    } else if (text == "disable") {
        if (s.robot == robot_state::kEnable) {
            run("disable", "disable success", "disable fail");
        } else {
            if (s.robot == robot_state::kDisable) {
                writeWithLog("already disable");
            } else {
                refuse("disable fail", "disable", "Robot is not enabled");
            }
        }
    } else if (text == "shutdown") {
        if (s.robot != robot_state::kEnable) {
            // The reply goes out before the task is submitted, as the shutdown may take the
            // connection down with it. For the same reason the task is not waited for.
            writeWithLog("shutdown success");
            if (std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName("shutdown")) {
                task->block = Task::NonBlock;
                RobotService::call(task, Task::TcpPort, -1, -1);
            }
        } else {
            refuse("shutdown fail", "shutdown", "Robot is enabled: disable it before the shutdown");
        }
    } else if (text == "stop") {
        // A paused program can be stopped too, whereas "pause" needs a running one and "resume" a
        // paused one.
        if (s.program == kProgramRunning || s.program == kProgramPaused) {
            run("stop", "stop success", "stop fail");
        } else {
            refuse("stop fail", "stop", "No program is running");
        }
    } else if (text == "pause") {
        if (s.program == kProgramRunning) {
            GlobalValue::s_ss2_pause.store(false);
            run("pause", "pause success", "pause fail");
        } else {
            refuse("pause fail", "pause", s.program == kProgramPaused ? "The program is already paused" : "No program is running");
        }
    } else if (text == "resume") {
        if (s.program == kProgramPaused) {
            run("resume", "resume success", "resume fail");
        } else {
            refuse("resume fail", "resume", "No program is paused");
        }
    } else {
        return false;
    }
    return true;
}

// Checks run from the cheapest to the one that touches the disk. Without a second part the global
// speed stays as it is.
void CommandSession::runCommand(const std::string& argument) {
    const std::vector<std::string> parts = split(argument, ',');
    if (parts.empty() || parts.size() > 2) {
        refuse("run fail", "run", "run takes a program and at most a speed: run(<program>[,<speed>])");
        return;
    }
    if (!plainRelativeName(parts[0])) {
        refuse("run fail", "run", "The program name must be a relative path inside the program folder");
        return;
    }
    const std::string& name = parts[0];
    if (parts.size() == 2) {
        const std::optional<double> percent = runSpeed(parts[1]);
        const Built<ChangeSpeedTask> speed =
            percent ? setGlobalSpeed(*percent, SpeedFraction::kKept) : Built<ChangeSpeedTask>{};
        // A text that is no number and a number setGlobalSpeed refuses get the same reply; the
        // empty Built stands in for the first case, so speed.ok() is not asked about a task that
        // was not made.
        if (!percent || !speed.ok()) {
            refuse("run fail", "run", "The speed must be a number from 0 to 100");
            return;
        }
        submitSpeed(speed.task);
    }
    // The file must exist and stay inside the program folder, links
    // followed.
    std::string project;
    std::string file;
    // The short-circuit order is needed: the project folder is filled in by the first call and the
    // confined path by the second, and the existence test uses that path.
    if (!projectFolder(project) || !FileOperation::confinePath(project + "/program", name, file) ||
        FileOperation::fileIsExist(file) != 0) {
        refuse("run fail", "run", "No such program in the project's program folder");
        return;
    }
    // The task gets the path relative to the project, not the resolved one: "sub/a.lua" is
    // submitted as "program/sub/a.lua".
    writeWithLog(submitProgram("program/" + name, false) ? "run start" : "run fail");
}

void CommandSession::speedCommand(const std::string& argument) {
    const std::vector<std::string> parts = split(argument, ',');
    if (parts.size() != 1) {
        refuse("set fail", "speed", "speed takes one whole percentage from 1 to 100");
        return;
    }
    // A whole percentage 1 .. 100 and nothing else: "nan" or "1e999" must
    // not read as some other speed.
    const std::optional<int> value = bounds::speedPercent(parts[0]);
    if (!value) {
        refuse("set fail", "speed", "speed takes one whole percentage from 1 to 100");
        return;
    }
    const Built<ChangeSpeedTask> speed = setGlobalSpeed(static_cast<double>(*value), SpeedFraction::kKept);
    // The task is submitted just when it was built, and "set success" needs it to have finished as
    // well.
    writeWithLog(speed.ok() && submitSpeed(speed.task) ? "set success" : "set fail");
}

// Copies the error under the status lock and formats it under the error lock. The two are held one
// after the other, not nested, so no lock order arises between them here.
void CommandSession::replyLastError() {
    RCError last;
    {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        last = StatusSnapshot::s_data_block.lastError;
    }
    // The extra byte leaves room for the line feed and the terminator after a cut text. Code 42
    // with message "m" and detail "d" becomes "0x2A:m:d" and a line feed.
    char reply[kMaxErrorReply + 1];
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        // The detail says where and why (a script error's file, line and
        // message); the reply is one line.
        const int n = last.detail[0] != '\0'
                          ? std::snprintf(reply, sizeof reply - 1, "0x%X:%s:%s", last.code, last.message, last.detail)
                          : std::snprintf(reply, sizeof reply - 1, "0x%X:%s", last.code, last.message);
        // snprintf returns the length the full text would have had, so a long one must be capped.
        // With M for kMaxErrorReply, used is at most M - 1, the line feed lands at M - 1 or before
        // and the terminator at M, the array's last index. A negative result gives an empty line.
        const std::size_t used = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kMaxErrorReply - 1);
        for (std::size_t k = 0; k < used; ++k)
            if (reply[k] == '\n' || reply[k] == '\r') reply[k] = ' ';
        reply[used] = '\n';
        reply[used + 1] = '\0';
    }
    writeWithLog(reply);
}

// Sends twelve values joined by commas. The peer tells them apart by position, so new ones belong
// at the end.
void CommandSession::replySystemInfo() {
    auto fs = FileSystem::getInstance();
    // Values stay empty when the file system or a setting is not available; the reply is sent all
    // the same.
    std::string series, type, sn, controllerSn;
    if (fs) {
        if (auto id = fs->getSNSetting()) {
            series = id->series();
            type = id->type();
            sn = id->sn();
        }
        if (auto settings = fs->getSystemSetting()) controllerSn = settings->controller_sn;
    }
    const std::string fields[] = {series,
                                  type,
                                  sn,
                                  controllerSn,
                                  GlobalValue::s_softwareVersion,
                                  GlobalValue::s_softwareBuildVersion,
                                  GlobalValue::s_safetyVersion,
                                  GlobalValue::s_safety_Hardware_Version,
                                  GlobalValue::s_IOVersion,
                                  GlobalValue::s_servoVersion,
                                  GlobalValue::s_flangeVersion,
                                  GlobalValue::s_IO_Hardware_Version};
    std::string reply;
    for (const std::string& f : fields) {
        // The address test puts a comma before every field but the first even while the reply is
        // still empty: with series and type empty and sn "7" it starts ",,7". Testing the reply
        // alone would shift later values to the left.
        if (!reply.empty() || &f != &fields[0]) reply += ",";
        reply += f;
    }
    writeWithLog(reply);
}

}  // namespace rc::control
