/*
 * Checks which system programs MachineOps starts for each network, clock and power operation, and
 * when it must start none. A FakeRunner takes the place of the real runner, recording argument
 * vectors and returning a chosen status, while the control-box marker and the hosts file are moved
 * into temporary folders. Two tests keep the default runner and watch the process-wide count of
 * spawned programs instead. BRIX_SIMULATION is shared by the whole process, so tests set it
 * through SimulationEnv before they call an operation. The fsync defined here replaces the
 * system's for the whole executable and lets the hosts test see that the new file was synced.
 */
#include "control/base/MachineOps.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "control/base/StringShellHelpers.h"

using rc::control::MachineOpResult;
using rc::control::MachineOps;

namespace {
// The files (device and inode) this process has synced: a file renamed into
// place must be on the disk first, or a power cut after the rename can leave
// an empty file in its place.
std::mutex g_syncedMutex;
// A rename keeps the inode, so the pair noted for a temporary file still matches once the file has
// its final name.
std::vector<std::pair<dev_t, ino_t>> g_synced;

// Looks up the file that now stands at the path, under whatever name it was synced. A path that
// cannot be read counts as not synced.
bool wasSynced(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::lock_guard<std::mutex> lock(g_syncedMutex);
    for (const auto& f : g_synced)
        if (f.first == st.st_dev && f.second == st.st_ino) return true;
    return false;
}
}  // namespace

// Counts every fsync of the process on the way to the system's.
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    // RTLD_NEXT finds the definition that follows this one in the search order; calling fsync by
    // name here would recurse without end. The static keeps the lookup to one per process.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> lock(g_syncedMutex);
        // Noted before the real call, so an entry says that a sync was asked for, not that it
        // succeeded.
        g_synced.emplace_back(st.st_dev, st.st_ino);
    }
    // Reached for a bad descriptor too, so the caller gets the system's own result and errno.
    return real(fd);
}

namespace {

using Args = std::vector<std::string>;

// Sets BRIX_SIMULATION for one test and puts the previous value back.
class SimulationEnv {
public:
    // A null value removes the variable, which is a different case from setting it to "0".
    explicit SimulationEnv(const char* value) {
        // The old text is copied because the pointer from getenv may no longer be valid after
        // setenv or unsetenv.
        if (const char* old = std::getenv("BRIX_SIMULATION")) old_ = old, had_ = true;
        if (value) ::setenv("BRIX_SIMULATION", value, 1);
        else ::unsetenv("BRIX_SIMULATION");
    }
    // Runs also when a failed ASSERT leaves the test early, so the next test does not inherit the
    // value.
    ~SimulationEnv() {
        if (had_) ::setenv("BRIX_SIMULATION", old_.c_str(), 1);
        else ::unsetenv("BRIX_SIMULATION");
    }

private:
    std::string old_;
    // Tells a variable that was set to an empty text from one that was not set at all.
    bool had_ = false;
};

// Records what would have been started; never starts anything.
struct FakeRunner {
    std::vector<Args> calls;
    // A wait status, not an exit code: the exit code sits in the second byte, so a program that
    // exits with 2 gives 2 << 8 = 512.
    int status = 0;
    // The callable keeps a pointer to this object, so the FakeRunner must outlive the MachineOps
    // that holds it. The status is read at each call, so a test can change it after building
    // MachineOps.
    MachineOps::Runner runner() {
        return [this](const Args& args) {
            calls.push_back(args);
            return status;
        };
    }
};

// A stand-in for the control box's marker file, inside a test folder: the
// tests never create the real one.
std::string controlBoxMarker(const brix::test::TempDir& dir) {
    // Only the presence of the file counts, so it is left empty.
    const std::string path = dir.file("control-box");
    brix::test::writeText(path, "");
    return path;
}

struct OpCase {
    const char* name;
    // Takes the MachineOps as a parameter, so one table serves both the simulated and the real
    // set-up.
    std::function<MachineOpResult(MachineOps&)> op;
    // The outer list is the order of the programs, and each inner list is one argument vector. A
    // date such as "2024-01-31 08:05:09" stays a single argument although it contains a space.
    std::vector<Args> programs;  // what the control box runs
};

std::vector<OpCase> everyOperation() {
    return {
        {"stopDhcpClient", [](MachineOps& m) { return m.stopDhcpClient(); },
         {{"sudo", "pkill", "-9", "-x", "dhclient"}}},
        {"startDhcpClient", [](MachineOps& m) { return m.startDhcpClient("eth0"); },
         {{"sudo", "dhclient", "-nw", "-pf", "/run/dhclient-brixcore.eth0.pid", "eth0"}}},
        {"releaseDhcpClient", [](MachineOps& m) { return m.releaseDhcpClient("eth0"); },
         {{"sudo", "dhclient", "-x", "-pf", "/run/dhclient-brixcore.eth0.pid", "eth0"}}},
        {"setInterfaceAddress",
         [](MachineOps& m) { return m.setInterfaceAddress("eth1", "192.168.1.10", "255.255.255.0"); },
         {{"sudo", "ifconfig", "eth1", "192.168.1.10", "netmask", "255.255.255.0"}}},
        {"promiscOn", [](MachineOps& m) { return m.setPromiscuous("eth1:p", true); },
         {{"sudo", "ifconfig", "eth1:p", "promisc"}}},
        {"promiscOff", [](MachineOps& m) { return m.setPromiscuous("eth1", false); },
         {{"sudo", "ifconfig", "eth1", "-promisc"}}},
        {"loadKernelModule", [](MachineOps& m) { return m.loadKernelModule("8021q"); },
         {{"sudo", "modprobe", "8021q"}}},
        {"flushDnsCache", [](MachineOps& m) { return m.flushDnsCache(); },
         {{"sudo", "systemd-resolve", "--flush-caches"}}},
        {"setSystemTime", [](MachineOps& m) { return m.setSystemTime("2024-01-31 08:05:09"); },
         {{"sudo", "date", "-s", "2024-01-31 08:05:09"}, {"sudo", "hwclock", "-w"}}},
        {"syncHardwareClock", [](MachineOps& m) { return m.syncHardwareClock(); },
         {{"sudo", "hwclock", "-w"}}},
        {"shutdown", [](MachineOps& m) { return m.shutdown(); }, {{"shutdown", "-h", "now"}}},
        {"reboot", [](MachineOps& m) { return m.reboot(); }, {{"shutdown", "-r", "now"}}},
    };
}

TEST(MachineOps, SimulationIsTheEnvironmentFlagOrTheHomeMarker) {
    brix::test::TempDir home("machineops");
    {
        // Clears a value inherited from the shell, so that only the marker file decides in this
        // block.
        SimulationEnv env(nullptr);
        EXPECT_FALSE(MachineOps::isSimulationHome(home.path()));
        ASSERT_TRUE(brix::test::writeText(home.file(".simulation"), ""));
        EXPECT_TRUE(MachineOps::isSimulationHome(home.path()));
    }
    brix::test::TempDir plain("machineops");
    {
        SimulationEnv env("1");
        EXPECT_TRUE(MachineOps::isSimulationHome(plain.path()));
    }
    {
        // The value matters, not just the presence: "0" declares no simulation.
        SimulationEnv env("0");
        EXPECT_FALSE(MachineOps::isSimulationHome(plain.path()));
    }
}

// The guarantee a development machine relies on: in simulation nothing is
// started, whichever way simulation was declared.
TEST(MachineOps, InSimulationNothingIsStarted) {
    brix::test::TempDir marked("machineops");
    ASSERT_TRUE(brix::test::writeText(marked.file(".simulation"), ""));
    brix::test::TempDir plain("machineops");
    ASSERT_TRUE(brix::test::writeText(plain.file("hosts"), "127.0.0.1\tlocalhost\n"));

    struct Setup {
        const char* env;
        // Each set-up declares simulation in one way only, so neither can pass on the strength of
        // the other.
        std::string home;
    } setups[] = {{"1", plain.path()}, {nullptr, marked.path()}};
    for (const auto& s : setups) {
        SimulationEnv env(s.env);
        FakeRunner fake;
        MachineOps ops(s.home, fake.runner());
        // Has to come before the hosts calls below, so that they work on the test's own file.
        ops.setHostsPath(plain.file("hosts"));
        // The count runs on for the whole process, so the test compares it with this starting
        // value and not with zero.
        const std::uint64_t spawned = rc::control::spawnedProgramCount();
        for (const auto& c : everyOperation()) {
            const MachineOpResult r = c.op(ops);
            EXPECT_TRUE(r.simulated) << c.name;
            // A simulated operation reports success, so callers carry on as they would on the
            // control box.
            EXPECT_EQ(r.status, 0) << c.name;
            // Element 1 is the program behind sudo, for example "pkill". The two power operations
            // run without sudo, so there it is "-h" or "-r".
            EXPECT_NE(r.action.find(c.programs.front()[1]), std::string::npos) << c.name << ": " << r.action;
        }
        // One call would add a line and the other would remove one, so the unchanged text at the
        // end shows that neither touched the file.
        EXPECT_TRUE(ops.setHostsEntry("10.0.0.5", "cloud.example.com").simulated);
        EXPECT_TRUE(ops.removeHostsEntry("localhost").simulated);
        EXPECT_TRUE(fake.calls.empty());
        // Catches a program started past the runner, which the empty call list alone would not
        // show.
        EXPECT_EQ(rc::control::spawnedProgramCount(), spawned);
        EXPECT_EQ(brix::test::readText(plain.file("hosts")), "127.0.0.1\tlocalhost\n");
    }
}

// Programs run only on the control box and only when no simulation is
// declared; every other combination is logged as simulated.
TEST(MachineOps, ProgramsRunOnlyOnTheControlBoxOutsideSimulation) {
    struct Case {
        const char* name;
        bool marker;
        const char* env;        // BRIX_SIMULATION
        bool homeSimulation;    // <home>/.simulation
        bool runs;
    } const cases[] = {
        {"plain machine", false, nullptr, false, false},
        {"plain machine, simulation flag off", false, "0", false, false},
        {"plain machine, simulation flag", false, "1", false, false},
        {"plain machine, simulated home", false, nullptr, true, false},
        {"control box", true, nullptr, false, true},
        {"control box, simulation flag off", true, "0", false, true},
        {"control box, simulation flag", true, "1", false, false},
        {"control box, simulated home", true, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brix::test::TempDir home("machineops");
        brix::test::TempDir etc("machineops");
        if (c.homeSimulation) {
            ASSERT_TRUE(brix::test::writeText(home.file(".simulation"), ""));
        }
        ASSERT_TRUE(brix::test::writeText(home.file("hosts"), "127.0.0.1\tlocalhost\n"));
        SimulationEnv env(c.env);
        FakeRunner fake;
        MachineOps ops(home.path(), fake.runner());
        // Without a marker the path still points into the test folder, at a file that does not
        // exist, so the result is the same on a machine that has the real marker. The helper
        // creates the file only when this branch calls it.
        ops.setControlBoxMarker(c.marker ? controlBoxMarker(etc) : etc.file("control-box"));
        ops.setHostsPath(home.file("hosts"));

        // onControlBox follows the marker alone, while isSimulation also weighs the declarations:
        // a control box with a simulated home answers true to both.
        EXPECT_EQ(ops.onControlBox(), c.marker);
        EXPECT_EQ(ops.isSimulation(), !c.runs);
        const MachineOpResult module = ops.loadKernelModule("8021q");
        const MachineOpResult hosts = ops.setHostsEntry("10.0.0.5", "cloud.example.com");
        EXPECT_EQ(module.simulated, !c.runs);
        EXPECT_EQ(hosts.simulated, !c.runs);
        EXPECT_TRUE(module.ok() && hosts.ok());
        // Only the module call appears here, because the hosts entry is written by the process
        // itself and not by a program.
        const std::vector<Args> started = c.runs ? std::vector<Args>{{"sudo", "modprobe", "8021q"}} : std::vector<Args>{};
        EXPECT_EQ(fake.calls, started);
        EXPECT_EQ(brix::test::readText(home.file("hosts")),
                  c.runs ? "127.0.0.1\tlocalhost\n10.0.0.5\tcloud.example.com\n" : "127.0.0.1\tlocalhost\n");
    }
}

// A developer's machine or CI (no control-box marker) is left alone even
// when nothing declares a simulation.
TEST(MachineOps, WithoutTheControlBoxMarkerTheDefaultRunnerSpawnsNothing) {
    // Must stay ahead of everything else: with the real marker present, the shutdown call below
    // would go to the default runner.
    if (::access(MachineOps::kControlBoxMarker, F_OK) == 0) GTEST_SKIP() << "this machine is a control box";
    SimulationEnv env(nullptr);
    brix::test::TempDir home("machineops");
    // No runner is passed and the marker path is left alone, so this covers the defaults.
    MachineOps ops(home.path());
    const std::uint64_t spawned = rc::control::spawnedProgramCount();
    EXPECT_TRUE(ops.isSimulation());
    EXPECT_TRUE(ops.shutdown().simulated);
    EXPECT_TRUE(ops.stopDhcpClient().simulated);
    EXPECT_TRUE(ops.setSystemTime("2024-01-31 08:05:09").simulated);
    EXPECT_EQ(rc::control::spawnedProgramCount(), spawned);
}

TEST(MachineOps, DefaultRunnerInSimulationSpawnsNothing) {
    SimulationEnv env("1");
    const std::uint64_t spawned = rc::control::spawnedProgramCount();
    // The shared instance uses neither a temporary home nor a fake runner, so the variable set
    // above is what keeps the calls below from starting programs.
    MachineOps& ops = MachineOps::instance();
    EXPECT_TRUE(ops.shutdown().simulated);
    EXPECT_TRUE(ops.reboot().simulated);
    EXPECT_TRUE(ops.stopDhcpClient().simulated);
    EXPECT_EQ(rc::control::spawnedProgramCount(), spawned);
}

TEST(MachineOps, OnTheControlBoxEachOperationRunsItsArgumentVector) {
    SimulationEnv env(nullptr);
    brix::test::TempDir home("machineops");
    const std::string marker = controlBoxMarker(home);
    for (const auto& c : everyOperation()) {
        // A fresh recorder for each operation, so its list can be compared whole; an extra program
        // or a changed order then fails.
        FakeRunner fake;
        MachineOps ops(home.path(), fake.runner());
        ops.setControlBoxMarker(marker);
        const MachineOpResult r = c.op(ops);
        EXPECT_FALSE(r.simulated) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(fake.calls, c.programs) << c.name;
    }
}

TEST(MachineOps, FailuresAreReportedWithTheProgramsStatus) {
    SimulationEnv env(nullptr);
    brix::test::TempDir home("machineops");
    FakeRunner fake;
    const std::string marker = controlBoxMarker(home);
    fake.status = 2 << 8;
    MachineOps ops(home.path(), fake.runner());
    ops.setControlBoxMarker(marker);
    // The status is handed on as the runner gave it, 512 and not the exit code 2.
    EXPECT_EQ(ops.loadKernelModule("8021q").status, 512);
    // The hardware clock is not written after the system clock failed.
    fake.calls.clear();
    // Setting the time takes two programs, date and then hwclock. The first one fails, so a single
    // call is recorded.
    EXPECT_FALSE(ops.setSystemTime("2024-01-31 08:05:09").ok());
    EXPECT_EQ(fake.calls.size(), 1u);
    // pkill exits with 1 when no DHCP client runs: nothing to stop is fine.
    fake.status = 1 << 8;
    // The status 256 is accepted for pkill only; the same status from the DNS flush below still
    // counts as a failure.
    EXPECT_TRUE(ops.stopDhcpClient().ok());
    EXPECT_FALSE(ops.flushDnsCache().ok());
}

TEST(MachineOps, RefusesArgumentsThatCouldChangeTheCommand) {
    SimulationEnv env(nullptr);
    brix::test::TempDir home("machineops");
    FakeRunner fake;
    const std::string marker = controlBoxMarker(home);
    MachineOps ops(home.path(), fake.runner());
    // With the marker present and no simulation declared, an accepted argument would reach the
    // runner, which is what gives the empty call list at the end its meaning.
    ops.setControlBoxMarker(marker);
    ops.setHostsPath(home.file("hosts"));
    // The cases fail for different reasons: "-r" would be read as an option, the 19-letter name is
    // over Linux's limit of 15, "../x" would lead the pid file's path elsewhere, and a newline
    // would add a second line to the hosts file.
    const std::function<MachineOpResult()> bad[] = {
        [&] { return ops.startDhcpClient("eth0; reboot"); },
        [&] { return ops.startDhcpClient("-r"); },
        [&] { return ops.startDhcpClient(""); },
        [&] { return ops.startDhcpClient("averyverylongifname"); },
        [&] { return ops.releaseDhcpClient("eth0; reboot"); },
        [&] { return ops.releaseDhcpClient("../x"); },
        [&] { return ops.setInterfaceAddress("eth0", "192.168.1", "255.255.255.0"); },
        [&] { return ops.setInterfaceAddress("eth0", "192.168.1.1", "255.255.255.0 up"); },
        [&] { return ops.setInterfaceAddress("eth0", "1.2.3.4 && x", "255.0.0.0"); },
        [&] { return ops.setPromiscuous("eth0 promisc", true); },
        [&] { return ops.loadKernelModule("../../tmp/x"); },
        [&] { return ops.loadKernelModule("-r"); },
        [&] { return ops.setSystemTime("2024-13-01 00:00:00"); },
        [&] { return ops.setSystemTime("2024-01-01 00:00:00; reboot"); },
        [&] { return ops.setSystemTime("+1 year"); },
        [&] { return ops.setHostsEntry("10.0.0.1", "a b"); },
        [&] { return ops.setHostsEntry("10.0.0.1\nevil", "host"); },
        [&] { return ops.setHostsEntry("10.0.0.1", "host\n1.1.1.1 bank"); },
        [&] { return ops.removeHostsEntry(""); },
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        const MachineOpResult r = bad[i]();
        // A refusal gives -1, which sets it apart from the status 0 of a simulated call.
        EXPECT_EQ(r.status, -1) << "case " << i;
        EXPECT_FALSE(r.simulated) << "case " << i;
    }
    EXPECT_TRUE(fake.calls.empty());
}

TEST(MachineOps, HostsEntriesAreReplacedAndRemovedByName) {
    SimulationEnv env(nullptr);
    brix::test::TempDir home("machineops");
    FakeRunner fake;
    const std::string marker = controlBoxMarker(home);
    MachineOps ops(home.path(), fake.runner());
    ops.setControlBoxMarker(marker);
    ops.setHostsPath(home.file("hosts"));
    // The name also occurs inside a comment and as the start of a longer name. Both lines must
    // survive, so a plain text search for the name would not do.
    ASSERT_TRUE(brix::test::writeText(home.file("hosts"),
                                      "127.0.0.1\tlocalhost\n"
                                      "# a comment naming cloud.example.com\n"
                                      "10.0.0.1 cloud.example.com alias\n"
                                      "10.0.0.2 cloud.example.com.other\n"));
    // The old line goes as a whole, its alias included, and the new one is added at the end
    // instead of in its place.
    EXPECT_TRUE(ops.setHostsEntry("10.0.0.9", "cloud.example.com").ok());
    EXPECT_EQ(brix::test::readText(home.file("hosts")),
              "127.0.0.1\tlocalhost\n"
              "# a comment naming cloud.example.com\n"
              "10.0.0.2 cloud.example.com.other\n"
              "10.0.0.9\tcloud.example.com\n");
    // Checked before the removal below, which changes the file again and could hide a missing sync
    // in this step.
    EXPECT_TRUE(wasSynced(home.file("hosts"))) << "renamed into place before it reached the disk";
    EXPECT_TRUE(ops.removeHostsEntry("cloud.example.com").ok());
    EXPECT_EQ(brix::test::readText(home.file("hosts")),
              "127.0.0.1\tlocalhost\n"
              "# a comment naming cloud.example.com\n"
              "10.0.0.2 cloud.example.com.other\n");
    EXPECT_TRUE(fake.calls.empty()) << "the hosts file is edited, no program runs";

    // The folder does not exist, so the new file cannot be written, and this failure is reported
    // as -1 as well.
    ops.setHostsPath(home.file("missing/hosts"));
    EXPECT_EQ(ops.setHostsEntry("10.0.0.9", "x").status, -1);
}

}  // namespace
