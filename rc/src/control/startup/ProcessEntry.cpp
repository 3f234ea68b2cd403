#include "control/startup/ProcessEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/MachineOps.h"
#include "control/startup/HomeLock.h"
#include "control/startup/StartControl.h"
#include "control/startup/StopSignal.h"
#include "rtt/Logger.h"
#include "rtt/OsMain.h"

namespace rc::control {
namespace {

const char kShortUsage[] =
    "usage: %s [--nocatch] <home>\n"
    "       %s --help | --version\n";

const char kUsage[] =
    "usage: %s [--nocatch] <home>\n"
    "       %s --help | --version\n"
    "\n"
    "Runs the robot controller on the home directory <home> (settings, projects,\n"
    "logs in <home>/logs). Stop it with Ctrl-C or kill <pid>; the pid is in\n"
    "<home>/.brixcore.lock. One controller per home directory.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the software version\n"
    "  --nocatch  leave exceptions uncaught (for a debugger)\n"
    "\n"
    "Machine-wide commands (network, clock, power, kernel modules) run only on\n"
    "the control box (marker file %s) and never in simulation\n"
    "(<home>/.simulation or BRIX_SIMULATION=1); otherwise they are only logged.\n";

enum class Action { Run, Help, Version, Refuse };

struct CommandLine {
    Action action = Action::Run;
    bool homeGiven = false;
    std::string home;
    std::string error;  // for Refuse
};

// The options, one row each; anything else that starts with '-' is refused,
// so that no option is ever taken for a home directory.
struct OptionRow {
    const char* name;
    Action action;  // Run: a switch read elsewhere (__os_checkException)
};
constexpr OptionRow kOptions[] = {
    {"--help", Action::Help},
    {"-h", Action::Help},
    {"--version", Action::Version},
    {"--nocatch", Action::Run},
};

CommandLine readCommandLine(int argc, char** argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] ? argv[i] : "";
        if (arg[0] == '-') {
            const OptionRow* row = nullptr;
            for (const OptionRow& r : kOptions)
                if (std::strcmp(arg, r.name) == 0) row = &r;
            if (row == nullptr) return {Action::Refuse, false, {}, std::string("unknown option ") + arg};
            // Help and version win over everything else on the line.
            if (row->action != Action::Run) return {row->action, false, {}, {}};
            continue;
        }
        if (cl.homeGiven) return {Action::Refuse, false, {}, std::string("more than one home directory: ") + arg};
        cl.homeGiven = true;
        cl.home = arg;
    }
    return cl;
}

int refuse(const char* prog, const std::string& why, bool withUsage) {
    std::fprintf(stderr, "%s: %s\n", prog, why.c_str());
    if (withUsage) std::fprintf(stderr, kShortUsage, prog, prog);
    return kExitUsage;
}

// Checks the home directory before anything is written to it. Empty text
// when it may be used, else why not.
std::string homeProblem(const CommandLine& cl) {
    if (!cl.homeGiven) {
        // Without an argument every path of the controller begins at "/":
        // only the control box is set up for that.
        if (MachineOps::instance().onControlBox()) return {};
        return "no home directory given";
    }
    struct stat st {};
    if (cl.home.empty() || ::stat(cl.home.c_str(), &st) != 0)
        return "home directory \"" + cl.home + "\" does not exist";
    if (!S_ISDIR(st.st_mode)) return "home \"" + cl.home + "\" is not a directory";
    return {};
}

// The start-up, with its one expected failure, a home without system
// settings, reported in one line rather than as an uncaught exception.
int runStartUp(const char* prog, int argc, char** argv) {
    try {
        return ORO_main_impl(argc, argv);
    } catch (const StartControl::MissingSettings& e) {
        std::fprintf(stderr, "%s: %s\n", prog, e.what());
        return kExitRefused;
    }
}

}  // namespace

int ORO_main_impl(int argc, char** argv) {
    rc::control::syncFileSystems();
    StartControl start_control;
    return start_control.run(argc, argv);
}

int processMain(int argc, char** argv) {
    using namespace RTT::os;
    const char* prog = argc > 0 && argv[0] ? argv[0] : "brixcore";

    const CommandLine cl = readCommandLine(argc, argv);
    switch (cl.action) {
    case Action::Help:
        std::printf(kUsage, prog, prog, MachineOps::kControlBoxMarker);
        return 0;
    case Action::Version:
        std::printf("brixcore %s (build %s)\n", GlobalValue::s_softwareVersion.c_str(),
                    GlobalValue::s_softwareBuildVersion.c_str());
        return 0;
    case Action::Refuse:
        return refuse(prog, cl.error, true);
    case Action::Run:
        break;
    }
    if (const std::string problem = homeProblem(cl); !problem.empty()) return refuse(prog, problem, !cl.homeGiven);

    // Held until the process ends.
    HomeLock lock;
    switch (lock.acquire(cl.home)) {
    case HomeLock::Status::kLocked:
        break;
    case HomeLock::Status::kHeldByOther: {
        const std::string pid = lock.holder() > 0 ? "pid " + std::to_string(lock.holder()) : "pid unknown";
        std::fprintf(stderr, "%s: another controller (%s) already runs on the home directory \"%s\" (%s)\n", prog,
                     pid.c_str(), cl.home.c_str(), HomeLock::path(cl.home).c_str());
        return kExitRefused;
    }
    case HomeLock::Status::kError:
        std::fprintf(stderr, "%s: %s\n", prog, lock.error().c_str());
        return kExitRefused;
    }

    if (!StopSignal::install()) {
        std::fprintf(stderr, "%s: cannot install the stop signals (SIGINT, SIGTERM)\n", prog);
        return kExitRefused;
    }

    // The start-up reads its home directory as the first argument.
    std::string home = cl.home;
    char* startArgs[] = {argv[0], cl.homeGiven ? home.data() : nullptr, nullptr};
    const int startArgc = cl.homeGiven ? 2 : 1;

    __os_init(argc, argv);
    int result = 0;
    {
        RTT::Logger::In in(std::string(prog) + "::main()");
        if (__os_checkException(argc, argv)) {
            try {
                result = runStartUp(prog, startArgc, startArgs);
            } catch (const std::exception& e) {
                __os_printException(prog, e);
                result = kExitUncaught;
            } catch (...) {
                __os_printFailure(prog);
                result = kExitUncaught;
            }
        } else {
            result = runStartUp(prog, startArgc, startArgs);
        }
    }
    __os_exit();
    if (StartControl::threadsLeftBehind()) {
        // A thread the stop left running (a program that did not end) may
        // still use what the static destructors would destroy under it: the
        // process ends here, its logs already drained.
        std::fflush(nullptr);
        lock.release();
        ::_exit(result);
    }
    return result;
}

}  // namespace rc::control
