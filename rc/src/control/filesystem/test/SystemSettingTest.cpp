#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FsTestSupport.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "rapidjson/document.h"

using rc::control::ConfiWifi;
using rc::control::GlobalValue;
using rc::control::NetIP;
using rc::control::RCRunException;
using rc::control::SystemHardware;
using rc::control::SystemSetting;
using brix::test::readText;
using brix::test::writeText;

namespace {

const char* const kFull = R"({"launguage":"zh","project":"A",)"
                          R"("wifi":{"name":"ap","password":"secret-pass","physical":"wlan0"},)"
                          R"("local_net":{"dhcp":true,"ip":"10.0.0.2","mask":"255.0.0.0","gateway":"10.0.0.1","physical":"eth1"},)"
                          R"("profinet":{"physical":"eth2","enable":false},"ethernet":{"physical":"eth3","enable":true},)"
                          R"("debug":true,"controller_sn":"C-77","topology":"topo","stiffness_compensate":true,)"
                          R"("power_serial":"/dev/ttyS1","teach_pendant_serial":"/dev/ttyS2","port_2001_freq":500,"ras":true})";

}  // namespace

class SystemSettingTest : public fstest::HomeTest {
protected:
    void read(SystemSetting& s, const std::string& json) {
        readFile(s, "util/sys.json", json);
    }
};

TEST_F(SystemSettingTest, WriteThenReadRestoresEveryStoredField) {
    SystemSetting s;
    read(s, kFull);
    EXPECT_EQ(s.getLaunguage(), "zh");
    EXPECT_EQ(s.getProject(), "A");
    EXPECT_EQ(s.controller_sn, "C-77");
    EXPECT_TRUE(s.debug);
    EXPECT_EQ(s.getNetIP().name, "LAN1");
    EXPECT_TRUE(s.getNetIP().dhcp);
    EXPECT_EQ(s.getIndustriaBusConfig(1).physical, "eth3");
    EXPECT_TRUE(GlobalValue::s_ras_start.load());
    // The stream rate goes to the live record, which the stream reads (and
    // bounds) and a save writes back.
    EXPECT_EQ(GlobalValue::s_data_robot.port2001Frequency, 500);

    ASSERT_EQ(s.saveToFile(file("util/out.json").c_str()), 0);
    rapidjson::Document a, b;
    a.Parse(kFull);
    b.Parse(readText(file("util/out.json")).c_str());
    EXPECT_TRUE(a == b) << readText(file("util/out.json"));
    // Key order of the writer.
    const char* order[] = {"launguage", "project", "wifi", "local_net", "profinet", "ethernet", "debug",
                           "controller_sn", "topology", "stiffness_compensate", "power_serial",
                           "teach_pendant_serial", "port_2001_freq", "ras"};
    int i = 0;
    for (auto it = b.MemberBegin(); it != b.MemberEnd(); ++it, ++i) EXPECT_STREQ(it->name.GetString(), order[i]);
    GlobalValue::s_ras_start = false;
}

TEST_F(SystemSettingTest, RemotePortsAreReadCheckedAndWrittenOnlyWhenMoved) {
    const std::string base = fstest::systemJson("P");
    const std::string body = base.substr(0, base.size() - 1);
    struct Case {
        const char* ports;  // the "remote_ports" member, or empty for none
        SystemSetting::RemotePorts expected;
    } const cases[] = {
        {"", {2000, 2001, 2010, 2020}},
        {R"("remote_ports":{"command":12000,"feedback":12001,"capture":12010,"capture_dev":12020})",
         {12000, 12001, 12010, 12020}},
        // Out of range, not an integer, or absent: that port keeps its default.
        {R"("remote_ports":{"command":0,"feedback":70000,"capture":"x","capture_dev":3000})",
         {2000, 2001, 2010, 3000}},
        {R"("remote_ports":[1,2])", {2000, 2001, 2010, 2020}},
    };
    for (const Case& c : cases) {
        SystemSetting s;
        read(s, std::string(c.ports).empty() ? base : body + "," + c.ports + "}");
        EXPECT_EQ(s.remote_ports.command, c.expected.command) << c.ports;
        EXPECT_EQ(s.remote_ports.feedback, c.expected.feedback) << c.ports;
        EXPECT_EQ(s.remote_ports.capture, c.expected.capture) << c.ports;
        EXPECT_EQ(s.remote_ports.capture_dev, c.expected.capture_dev) << c.ports;

        ASSERT_EQ(s.saveToFile(file("util/out.json").c_str()), 0);
        rapidjson::Document out;
        out.Parse(readText(file("util/out.json")).c_str());
        const bool moved = c.expected.command != 2000 || c.expected.capture_dev != 2020;
        ASSERT_EQ(out.HasMember("remote_ports"), moved) << c.ports;
        if (moved) {
            EXPECT_EQ(out["remote_ports"]["command"].GetInt(), c.expected.command);
            EXPECT_EQ(out["remote_ports"]["capture_dev"].GetInt(), c.expected.capture_dev);
        }
    }
}

TEST_F(SystemSettingTest, ScriptMemoryBudgetIsReadCheckedAndWrittenOnlyWhenMoved) {
    const std::string base = fstest::systemJson("P");
    const std::string body = base.substr(0, base.size() - 1);
    struct Case {
        const char* member;  // the "script_memory_mib" member, or empty for none
        int expected;
    } const cases[] = {
        {"", 256},
        {R"("script_memory_mib":64)", 64},
        {R"("script_memory_mib":16)", 16},
        {R"("script_memory_mib":65536)", 65536},
        // Too small to open a state's libraries, beyond any machine, or not
        // an integer: the default.
        {R"("script_memory_mib":15)", 256},
        {R"("script_memory_mib":65537)", 256},
        {R"("script_memory_mib":-1)", 256},
        {R"("script_memory_mib":"64")", 256},
        {R"("script_memory_mib":64.5)", 256},
    };
    for (const Case& c : cases) {
        SystemSetting s;
        s.script_memory_mib = 99;  // a read replaces what was there
        read(s, std::string(c.member).empty() ? base : body + "," + c.member + "}");
        EXPECT_EQ(s.script_memory_mib, c.expected) << c.member;
        ASSERT_EQ(s.saveToFile(file("util/out.json").c_str()), 0);
        rapidjson::Document out;
        out.Parse(readText(file("util/out.json")).c_str());
        ASSERT_EQ(out.HasMember("script_memory_mib"), c.expected != 256) << c.member;
        if (c.expected != 256) { EXPECT_EQ(out["script_memory_mib"].GetInt(), c.expected); }
    }
}

TEST_F(SystemSettingTest, AbsentKeysFollowTheirRules) {
    SystemSetting s;
    read(s, kFull);
    read(s, R"({"launguage":"en","project":"B","wifi":{"name":"","password":"","physical":""},)"
            R"("local_net":{"ip":"","mask":"","gateway":"","physical":"eth0","dhcp":1},"profinet":{"physical":""}})");
    EXPECT_FALSE(s.getNetIP().dhcp) << "absent or non-true dhcp is static addressing";
    EXPECT_TRUE(s.getIndustriaBusConfig(0).enable) << "absent profinet enable reads as enabled";
    EXPECT_EQ(s.getIndustriaBusConfig(1).physical, "");
    EXPECT_FALSE(s.getIndustriaBusConfig(1).enable);
    // Optional keys keep what the document held.
    EXPECT_TRUE(s.debug);
    EXPECT_EQ(s.getTopology(), "topo");
    EXPECT_EQ(s.power_serial, "/dev/ttyS1");

    SystemSetting fresh;
    read(fresh, fstest::systemJson("P"));
    EXPECT_EQ(fresh.power_serial, "/dev/ttyS0");
    EXPECT_EQ(fresh.teach_pendant_serial, "/dev/ttyS6");
    EXPECT_EQ(fresh.getWifiConfig().channel, 157);
}

TEST_F(SystemSettingTest, MissingRequiredKeyFailsAfterTheKeysBeforeIt) {
    SystemSetting s;
    std::string json = kFull;
    json.replace(json.find("\"gateway\":\"10.0.0.1\","), std::strlen("\"gateway\":\"10.0.0.1\","), "");
    writeText(file("util/sys.json"), json);
    EXPECT_THROW(s.readFromFile(file("util/sys.json").c_str()), RCRunException);
    EXPECT_EQ(s.getLaunguage(), "zh");
    EXPECT_EQ(s.getProject(), "A");
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].code, 0x00010101u);
    EXPECT_STREQ(errs[0].message, "Load system file error");

    for (const char* bad : {R"([])", R"({"launguage":1,"project":"A"})",
                            R"({"launguage":"en","project":"A","wifi":"x"})"}) {
        SCOPED_TRACE(bad);
        writeText(file("util/sys.json"), bad);
        EXPECT_THROW(s.readFromFile(file("util/sys.json").c_str()), RCRunException);
    }
}

TEST_F(SystemSettingTest, ProjectSwitchTakesEffectAtTheNextRead) {
    SystemSetting s;
    read(s, fstest::systemJson("A"));
    s.setProject("B");
    EXPECT_EQ(s.getProject(), "A");
    ASSERT_EQ(s.saveToFile(file("util/sys.json").c_str()), 0);
    SystemSetting next;
    next.readFromFile(file("util/sys.json").c_str());
    EXPECT_EQ(next.getProject(), "B");

    s.setProject("");
    ASSERT_EQ(s.saveToFile(file("util/sys.json").c_str()), 0);
    next.readFromFile(file("util/sys.json").c_str());
    EXPECT_EQ(next.getProject(), "A");
}

TEST_F(SystemSettingTest, PassphraseIsOwnerOnlyAndMasked) {
    SystemSetting s;
    read(s, kFull);
    const std::string path = file("util/system_out.json");
    ASSERT_EQ(s.saveToFile(path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readText(path).find("secret-pass"), std::string::npos);
    EXPECT_EQ(s.toString().find("secret-pass"), std::string::npos);
    EXPECT_EQ(s.getWifiConfig().password, "secret-pass");
    GlobalValue::s_ras_start = false;
}

TEST_F(SystemSettingTest, NetworkRecordAccessors) {
    SystemSetting s;
    read(s, kFull);
    NetIP in{"ethX", false, "1.2.3.4", "255.255.255.0", "1.2.3.1", "OTHER"};
    s.setNetIPConfig(in);
    const NetIP out = s.getNetIP();
    EXPECT_EQ(out.physical, "eth1");
    EXPECT_EQ(out.name, "LAN1");
    EXPECT_EQ(out.ip, "1.2.3.4");
    EXPECT_FALSE(out.dhcp);

    s.setWifiConfig(ConfiWifi{"wlX", "new", "pw", 1});
    EXPECT_EQ(s.getWifiConfig().physical, "wlan0");
    EXPECT_EQ(s.getWifiConfig().channel, 157);
    EXPECT_EQ(s.getWifiConfig().name, "new");
}

// Simulation (BRIX_SIMULATION=1): nothing reaches the machine.
TEST_F(SystemSettingTest, ApplyingNetworkRecords) {
    ASSERT_STREQ(getenv("BRIX_SIMULATION"), "1") << "set by the fixture: these cases must never touch the machine";
    SystemSetting s;
    struct Case {
        NetIP net;
        int expected;
    } cases[] = {
        {{"lo", false, "127.0.0.1", "255.0.0.0", "", ""}, 0},
        {{"nosuchif0", true, "", "", "", ""}, 0},
        {{"nosuchif0", false, "10.0.0.2", "255.0.0.0", "", ""}, 0x00010105},
        {{"eth0; reboot", false, "10.0.0.2", "255.0.0.0", "", ""}, 0x00010105},
        {{"eth 0", true, "", "", "", ""}, 0x00010105},
        {{"eth\"0", true, "", "", "", ""}, 0x00010105},
        {{"abcdefghijklmnop", true, "", "", "", ""}, 0x00010105},
        {{"lo", false, "10.0.0.2;id", "255.0.0.0", "", ""}, 0x00010105},
        {{"lo", false, "10.0.0.2", "$(id)", "", ""}, 0x00010105},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.net.physical + " " + c.net.ip);
        EXPECT_EQ(s.enableNetConfig(c.net), c.expected);
        auto errs = fstest::drainErrors();
        if (c.expected != 0) {
            ASSERT_EQ(errs.size(), 1u);
            EXPECT_STREQ(errs[0].message, "Change ip error");
        }
    }
    // The start-up applying the stored record: in simulation an interface
    // this machine lacks is only logged; a record that is invalid stays an
    // error whoever applies it.
    struct StartUpCase {
        NetIP net;
        int expected;
    } startUpCases[] = {
        {{"nosuchif0", false, "10.0.0.2", "255.0.0.0", "", ""}, 0},
        {{"eth0; reboot", false, "10.0.0.2", "255.0.0.0", "", ""}, 0x00010105},
        {{"lo", false, "10.0.0.2;id", "255.0.0.0", "", ""}, 0x00010105},
    };
    for (StartUpCase& c : startUpCases) {
        SCOPED_TRACE("start-up: " + c.net.physical + " " + c.net.ip);
        EXPECT_EQ(s.enableNetConfig(c.net, SystemSetting::NetApply::kStartUp), c.expected);
        EXPECT_EQ(fstest::drainErrors().size(), c.expected != 0 ? 1u : 0u);
    }
    GlobalValue::s_use_management = true;
    NetIP bad{"eth0; reboot", false, "x", "y", "", ""};
    EXPECT_EQ(s.enableNetConfig(bad), 0);
    GlobalValue::s_use_management = false;
}

class SystemHardwareTest : public fstest::HomeTest {
protected:
    void read(SystemHardware& h, const std::string& json) {
        readFile(h, "util/system_hardware.json", json);
    }
};

TEST_F(SystemHardwareTest, ReadsByItsRulesAndWritesSixMembers) {
    SystemHardware h;
    EXPECT_EQ(h.getWifiConfig().channel, 157);
    read(h, R"({"extra":1,"wifi":{"name":"n","password":"p","physical":"w"},)"
            R"("net_list":[{"name":"LAN1","dhcp":"true","ip":"1.1.1.2","mask":"m","gateway":"g","physical":"eth0"},)"
            R"({"name":"LAN2","dhcp":true,"ip":"2.2.2.2","mask":"m","gateway":"g","physical":"eth1"},)"
            R"({"name":"LAN1","dhcp":1,"ip":"3.3.3.3","mask":"m","gateway":"g","physical":"eth2"}],)"
            R"("profinet":{"physical":"eth0"},"power_serial":"/dev/a","teach_pendant_serial":"/dev/b"})");
    EXPECT_EQ(h.getWifiConfig().channel, 0);
    EXPECT_TRUE(h.getIndustriaBusConfig(0).enable);
    EXPECT_FALSE(h.getIndustriaBusConfig(1).enable);
    EXPECT_EQ(h.getNetworkSize(), 3);
    std::vector<NetIP> list;
    h.getNetworkList(list);
    EXPECT_FALSE(list[0].dhcp);
    EXPECT_TRUE(list[1].dhcp);
    EXPECT_FALSE(list[2].dhcp);

    NetIP found;
    EXPECT_EQ(h.getNetworkConfig("LAN1", found), 0);
    EXPECT_EQ(found.ip, "1.1.1.2");
    h.setNetIPConfig(NetIP{"ignored", true, "9.9.9.9", "M", "G", "LAN1"});
    h.getNetworkList(list);
    EXPECT_EQ(list[0].ip, "9.9.9.9");
    EXPECT_EQ(list[2].ip, "9.9.9.9");
    EXPECT_EQ(list[0].physical, "eth0");
    EXPECT_EQ(list[1].ip, "2.2.2.2");

    rapidjson::Document d;
    d.Parse(h.toString().c_str());
    const char* order[] = {"wifi", "net_list", "profinet", "ethernet", "power_serial", "teach_pendant_serial"};
    ASSERT_EQ(d.MemberCount(), 6u);
    int i = 0;
    for (auto it = d.MemberBegin(); it != d.MemberEnd(); ++it, ++i) EXPECT_STREQ(it->name.GetString(), order[i]);
    EXPECT_STREQ(d["wifi"]["password"].GetString(), "********");

    // A later read starts from an empty list.
    read(h, R"({"wifi":{"name":"n","password":"p","physical":"w","channel":36},"profinet":{"physical":""},)"
            R"("power_serial":"","teach_pendant_serial":""})");
    EXPECT_EQ(h.getNetworkSize(), 0);
    EXPECT_EQ(h.getNetworkConfig("LAN1", found), -1);
    EXPECT_EQ(h.getWifiConfig().channel, 36);
}

TEST_F(SystemHardwareTest, IncompleteFileFailsWithoutChangingTheDocument) {
    SystemHardware h;
    read(h, R"({"wifi":{"name":"n","password":"p","physical":"w"},"net_list":[{"name":"L","ip":"i","mask":"m",)"
            R"("gateway":"g","physical":"e"}],"profinet":{"physical":""},"power_serial":"","teach_pendant_serial":""})");
    for (const char* bad : {R"({"wifi":{"name":"n","password":"p","physical":"w"},"profinet":{"physical":""}})",
                            R"({"wifi":{"name":"n","password":"p","physical":"w"},"net_list":[{"name":"L"}],)"
                            R"("profinet":{"physical":""},"power_serial":"","teach_pendant_serial":""})"}) {
        SCOPED_TRACE(bad);
        writeText(file("util/system_hardware.json"), bad);
        EXPECT_THROW(h.readFromFile(file("util/system_hardware.json").c_str()), RCRunException);
        EXPECT_EQ(h.getNetworkSize(), 1);
    }
}

TEST_F(SystemHardwareTest, WifiChangeKeepsInterfaceAndChannel) {
    SystemHardware h;
    h.setWifiConfig(ConfiWifi{"wlX", "ssid", "pw", 1});
    EXPECT_EQ(h.getWifiConfig().physical, "");
    EXPECT_EQ(h.getWifiConfig().channel, 157);
    EXPECT_EQ(h.getWifiConfig().name, "ssid");
}

// The real-time threads' object: absent, the defaults hold and a save writes
// the file as it was; present, what it names is read (keys it leaves out
// keep their defaults) and written back; a bad kind or priority fails the
// load with the document's error.
TEST_F(SystemSettingTest, RealtimeObjectIsOptionalAndKeptAsRead) {
    SystemSetting plain;
    read(plain, kFull);
    EXPECT_FALSE(plain.realtime.present);
    EXPECT_EQ(plain.realtime.scheduling, rc::control::RealtimeSettings::kUnset);
    EXPECT_LT(plain.realtime.sim_factor, 0.0);
    EXPECT_EQ(plain.realtime.unit_clock.priority, 99);
    ASSERT_EQ(plain.saveToFile(file("util/out.json").c_str()), 0);
    EXPECT_EQ(readText(file("util/out.json")).find("realtime"), std::string::npos);
    GlobalValue::s_ras_start = false;

    std::string json = kFull;
    json.insert(json.size() - 1, R"(,"realtime":{"pinning":true,"sim_factor":0,"rt_slow":{"priority":60,"cpu_mask":1}})");
    SystemSetting s;
    read(s, json);
    EXPECT_TRUE(s.realtime.present);
    EXPECT_EQ(s.realtime.scheduling, rc::control::RealtimeSettings::kUnset);
    EXPECT_EQ(s.realtime.pinning, rc::control::RealtimeSettings::kOn);
    EXPECT_EQ(s.realtime.sim_factor, 0.0);
    EXPECT_EQ(s.realtime.rt_slow.priority, 60);
    EXPECT_EQ(s.realtime.rt_slow.cpu_mask, 1u);
    EXPECT_EQ(s.realtime.rt_cycle.priority, 98) << "left out: the default";
    EXPECT_EQ(s.realtime.rt_cycle.cpu_mask, 8u);
    ASSERT_EQ(s.saveToFile(file("util/out.json").c_str()), 0);
    SystemSetting again;
    read(again, readText(file("util/out.json")));
    EXPECT_EQ(again.realtime.pinning, rc::control::RealtimeSettings::kOn);
    EXPECT_EQ(again.realtime.scheduling, rc::control::RealtimeSettings::kUnset);
    EXPECT_EQ(again.realtime.sim_factor, 0.0);
    EXPECT_EQ(again.realtime.rt_slow.priority, 60);
    GlobalValue::s_ras_start = false;

    for (const char* bad : {R"("realtime":[])", R"("realtime":{"pinning":1})", R"("realtime":{"sim_factor":-1})",
                            R"("realtime":{"unit_clock":{"priority":0}})",
                            R"("realtime":{"unit_clock":{"priority":100}})",
                            R"("realtime":{"rt_cycle":{"cpu_mask":-2}})"}) {
        SCOPED_TRACE(bad);
        std::string text = kFull;
        text.insert(text.size() - 1, std::string(",") + bad);
        writeText(file("util/sys.json"), text);
        SystemSetting t;
        EXPECT_THROW(t.readFromFile(file("util/sys.json").c_str()), RCRunException);
        auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].code, 0x00010101u);
    }
    GlobalValue::s_ras_start = false;
}

// The interface queries against the loopback interface, whose address and
// netmask every Linux machine has: 127.0.0.1 and 255.0.0.0.
TEST_F(SystemSettingTest, InterfaceQueriesReadTheKernel) {
    struct Dotted {
        unsigned value;
        const char* text;
    };
    for (const Dotted& d : {Dotted{0xC0A8010Au, "192.168.1.10"}, Dotted{0u, "0.0.0.0"},
                            Dotted{0xFFFFFFFFu, "255.255.255.255"}, Dotted{0x0A010203u, "10.1.2.3"}})
        EXPECT_EQ(SystemSetting::ipToString(d.value), d.text);

    unsigned ip = 1, mask = 1, gateway = 1;
    EXPECT_EQ(SystemSetting::getIpAddress("lo", &ip), 0);
    EXPECT_EQ(SystemSetting::getNetmask("lo", &mask), 0);
    EXPECT_EQ(SystemSetting::getGateway("lo", &gateway), 0);
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_EQ(mask, 0xFF000000u);
    EXPECT_EQ(gateway, 0x7F000001u) << "an address ending in 1 is its own gateway";
    // The same queries through the hardware document.
    unsigned viaHardware = 0;
    EXPECT_EQ(SystemHardware::getNetmask("lo", &viaHardware), 0);
    EXPECT_EQ(viaHardware, 0xFF000000u);

    rc::control::os_ethaddr mac;
    mac.addr.fill(0xAB);
    EXPECT_EQ(SystemSetting::getMacAddress("lo", &mac), 0);
    for (std::uint8_t b : mac.addr) EXPECT_EQ(b, 0) << "the loopback has no hardware address";
    mac.addr.fill(0xAB);
    EXPECT_EQ(SystemSetting::getMacAddress("nosuchif0", &mac), -1);
    for (std::uint8_t b : mac.addr) EXPECT_EQ(b, 0xAB) << "untouched on failure";
    // The address queries answer 0 even for a missing interface.
    EXPECT_EQ(SystemSetting::getIpAddress("nosuchif0", &ip), 0);
}

// The LAN report shows the interface's live addresses, not the stored ones.
TEST_F(SystemSettingTest, LanReportShowsTheLiveAddresses) {
    struct Case {
        const char* physical;
        int result;
        const char *ip, *mask, *gateway;
    };
    const Case cases[] = {
        {"lo", 0, "127.0.0.1", "255.0.0.0", "127.0.0.1"},
        {"nosuchif0", 0x00010106, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.physical);
        SystemSetting s;
        read(s, std::string(R"({"launguage":"en","project":"A","wifi":{"name":"ap","password":"pw","physical":"wlan0"},)"
                            R"("local_net":{"dhcp":true,"ip":"9.9.9.9","mask":"255.255.0.0","gateway":"9.9.9.1","physical":")") +
                    c.physical +
                    R"("},"profinet":{"physical":"","enable":false},"ethernet":{"physical":"","enable":false}})");
        fstest::drainErrors();
        std::vector<NetIP> list{NetIP{}, NetIP{}};
        EXPECT_EQ(s.getNetByName(list), c.result);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "LAN1");
        EXPECT_EQ(list[0].physical, c.physical);
        EXPECT_TRUE(list[0].dhcp);
        EXPECT_EQ(list[0].ip, c.ip);
        EXPECT_EQ(list[0].mask, c.mask);
        EXPECT_EQ(list[0].gateway, c.gateway);
        const auto errs = fstest::drainErrors();
        if (c.result == 0) {
            EXPECT_TRUE(errs.empty());
        } else {
            ASSERT_EQ(errs.size(), 1u);
            EXPECT_EQ(errs[0].code, 0x00010106u);
            EXPECT_STREQ(errs[0].message, "Get network infomation error");
            EXPECT_STREQ(errs[0].detail, "The given Ethernet interface name does not exist:nosuchif0");
        }
    }
}

// Static addresses and DHCP are refused unless every text that reaches a
// command is a plain interface name or a dotted IPv4 address.
TEST_F(SystemSettingTest, NetworkRecordValidation) {
    ASSERT_STREQ(getenv("BRIX_SIMULATION"), "1") << "set by the fixture: these cases must never touch the machine";
    SystemSetting s;
    struct Case {
        const char* name;
        NetIP net;
        int expected;
    };
    const Case cases[] = {
        {"loopback static", {"lo", false, "127.0.0.1", "255.0.0.0", "", ""}, 0},
        {"class C", {"lo", false, "192.168.10.200", "255.255.255.0", "", ""}, 0},
        {"names with dot, dash and underscore", {"br-lan_0.5", true, "", "", "", ""}, 0},
        {"gateway is not looked at", {"lo", false, "127.0.0.1", "255.0.0.0", "not an address", ""}, 0},
        {"DHCP needs no address", {"lo", true, "garbage", "garbage", "", ""}, 0},
        {"octet above 255", {"lo", false, "192.168.1.256", "255.255.255.0", "", ""}, 0x00010105},
        {"three octets", {"lo", false, "192.168.1", "255.255.255.0", "", ""}, 0x00010105},
        {"five octets", {"lo", false, "1.2.3.4.5", "255.255.255.0", "", ""}, 0x00010105},
        {"empty address", {"lo", false, "", "255.255.255.0", "", ""}, 0x00010105},
        {"blank in the address", {"lo", false, "1.2.3.4 up", "255.0.0.0", "", ""}, 0x00010105},
        {"sign in the address", {"lo", false, "-1.2.3.4", "255.0.0.0", "", ""}, 0x00010105},
        {"bad netmask", {"lo", false, "10.0.0.2", "255.255.255", "", ""}, 0x00010105},
        {"empty interface", {"", true, "", "", "", ""}, 0x00010105},
        {"16 characters", {"abcdefghijklmnop", false, "10.0.0.2", "255.0.0.0", "", ""}, 0x00010105},
        {"option-like name", {"-x", true, "", "", "", ""}, 0x00010105},
        {"slash in the name", {"../eth0", true, "", "", "", ""}, 0x00010105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetIP net = c.net;
        EXPECT_EQ(s.enableNetConfig(net), c.expected);
        EXPECT_EQ(net.ip, c.net.ip) << "the record is not changed";
        const auto errs = fstest::drainErrors();
        EXPECT_EQ(errs.size(), c.expected != 0 ? 1u : 0u);
    }
}

// The live list of the hardware document: entries up to a missing interface
// take the kernel's addresses, it and the ones after keep what is stored.
TEST_F(SystemHardwareTest, LiveListStopsAtAMissingInterface) {
    SystemHardware h;
    read(h, R"({"wifi":{"name":"n","password":"p","physical":"w"},"net_list":[)"
            R"({"name":"A","dhcp":true,"ip":"1.2.3.4","mask":"255.0.0.0","gateway":"1.2.3.1","physical":"lo"},)"
            R"({"name":"B","ip":"5.6.7.8","mask":"255.255.0.0","gateway":"5.6.7.1","physical":"nosuchif0"},)"
            R"({"name":"C","ip":"9.9.9.9","mask":"255.255.255.0","gateway":"9.9.9.1","physical":"lo"}],)"
            R"("profinet":{"physical":""},"power_serial":"","teach_pendant_serial":""})");
    fstest::drainErrors();
    std::vector<NetIP> list;
    EXPECT_EQ(h.getNetworkConfigList(list), 0x00010106);
    ASSERT_EQ(list.size(), 3u);
    const char* expected[3][4] = {{"A", "127.0.0.1", "255.0.0.0", "127.0.0.1"},
                                  {"B", "5.6.7.8", "255.255.0.0", "5.6.7.1"},
                                  {"C", "9.9.9.9", "255.255.255.0", "9.9.9.1"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i][0]);
        EXPECT_EQ(list[i].name, expected[i][0]);
        EXPECT_EQ(list[i].ip, expected[i][1]);
        EXPECT_EQ(list[i].mask, expected[i][2]);
        EXPECT_EQ(list[i].gateway, expected[i][3]);
    }
    EXPECT_TRUE(list[0].dhcp) << "name, dhcp and interface are never replaced";
    EXPECT_EQ(fstest::drainErrors().size(), 1u);
}

// Saved and read back, the document holds every field it was given.
TEST_F(SystemHardwareTest, SaveThenReadRestoresEveryField) {
    SystemHardware h;
    read(h, R"({"wifi":{"name":"ap","password":"secret-pass","physical":"wlan1","channel":44},"net_list":[)"
            R"({"name":"LAN1","dhcp":true,"ip":"10.0.0.2","mask":"255.0.0.0","gateway":"10.0.0.1","physical":"eth0"},)"
            R"({"name":"LAN2","dhcp":false,"ip":"192.168.2.10","mask":"255.255.255.0","gateway":"192.168.2.1","physical":"eth1"}],)"
            R"("profinet":{"physical":"eth1","enable":false},"ethernet":{"physical":"eth0","enable":true},)"
            R"("power_serial":"/dev/ttyS3","teach_pendant_serial":"/dev/ttyS4"})");
    const std::string path = file("util/system_hardware_copy.json");
    h.saveToFile(path.c_str());
    SystemHardware back;
    back.readFromFile(path.c_str());
    std::vector<NetIP> a, b;
    h.getNetworkList(a);
    back.getNetworkList(b);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i].name, a[i].name);
        EXPECT_EQ(b[i].dhcp, a[i].dhcp);
        EXPECT_EQ(b[i].ip, a[i].ip);
        EXPECT_EQ(b[i].mask, a[i].mask);
        EXPECT_EQ(b[i].gateway, a[i].gateway);
        EXPECT_EQ(b[i].physical, a[i].physical);
    }
    EXPECT_EQ(b[0].ip, "10.0.0.2");
    EXPECT_FALSE(b[1].dhcp);
    const ConfiWifi w = back.getWifiConfig();
    EXPECT_EQ(w.name, "ap");
    EXPECT_EQ(w.password, "secret-pass") << "the file keeps the passphrase for the access point";
    EXPECT_EQ(w.physical, "wlan1");
    EXPECT_EQ(w.channel, 44);
    EXPECT_EQ(back.getBusPhysical(0), "eth1");
    EXPECT_FALSE(back.getIndustriaBusConfig(0).enable);
    EXPECT_EQ(back.getBusPhysical(1), "eth0");
    EXPECT_TRUE(back.getIndustriaBusConfig(1).enable);
    EXPECT_EQ(back.getPowerSerial(), "/dev/ttyS3");
    EXPECT_EQ(back.getTeachSerial(), "/dev/ttyS4");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the file holds the WiFi passphrase";
}
