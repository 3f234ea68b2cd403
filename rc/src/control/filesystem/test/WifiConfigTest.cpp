// The access point's file: its fixed 18-line form, the reading rules of the
// daemon's key=value lines, the record operations and the owner-only file.
#include "control/filesystem/WifiConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "FsTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"

namespace rc::control {
namespace {

// The file a new document writes, line by line as the daemon reads it.
const char* const kDefaultFile =
    "##### hostapd configuration file ##############################################\n"
    "interface=wlp2s0\n"
    "ctrl_interface=/var/run/hostapd\n"
    "ssid=ValtorZuruv\n"
    "channel=157\n"
    "wpa=2\n"
    "wpa_passphrase=4719305826\n"
    "##### default configuration #######################################\n"
    "driver=nl80211\n"
    "beacon_int=100\n"
    "hw_mode=a\n"
    "ieee80211n=1\n"
    "wme_enabled=1\n"
    "ht_capab=[SHORT-GI-20][SHORT-GI-40][HT40+]\n"
    "wpa_key_mgmt=WPA-PSK\n"
    "wpa_pairwise=CCMP\n"
    "max_num_sta=8\n"
    "wpa_group_rekey=86400\n";

class WifiConfigTest : public fstest::HomeTest {};

TEST_F(WifiConfigTest, NewDocumentWritesTheFixedEighteenLines) {
    WifiConfig w;
    const std::string path = file("util/wifi.config");
    ASSERT_EQ(w.saveToFile(path.c_str()), 0);
    EXPECT_EQ(brix::test::readText(path), kDefaultFile);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permission bits: read and write
    // for the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the passphrase";
    EXPECT_EQ(w.toString().find("4719305826"), std::string::npos) << "clients never see the passphrase";
}

TEST_F(WifiConfigTest, ReadingFollowsTheLineRules) {
    struct Case {
        const char* name;
        const char* text;
        std::string ssid;
        std::string passphrase;
        int channel;
    };
    // Each row states all three fields, so it also checks that the two it does not set keep their
    // defaults. A channel without digits becomes 0, not the default 157: the line was accepted and
    // its value converted to nothing. "ssid = lab" changes nothing because its key is "ssid " with
    // the trailing blank.
    const Case cases[] = {
        {"one line changes one field", "ssid=lab", "lab", "4719305826", 157},
        {"blanks around the sign are part of the key", "ssid = lab\n", "ValtorZuruv", "4719305826", 157},
        {"an empty value", "ssid=\n", "", "4719305826", 157},
        {"the first sign splits", "wpa_passphrase=a=b\n", "ValtorZuruv", "a=b", 157},
        {"digits then text", "channel=36abc\n", "ValtorZuruv", "4719305826", 36},
        {"no digits", "channel=abc\n", "ValtorZuruv", "4719305826", 0},
        {"leading blanks of a number", "channel=  44\n", "ValtorZuruv", "4719305826", 44},
        {"the last of a repeated key", "ssid=a\nssid=b\n", "b", "4719305826", 157},
        {"keys are case-sensitive", "SSID=up\n", "ValtorZuruv", "4719305826", 157},
        {"unknown keys and comments are ignored", "# c\nfoo=bar\nssid=x", "x", "4719305826", 157},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the defaults for every row, which is what makes "unchanged" mean
        // "ValtorZuruv", the default passphrase and 157.
        WifiConfig w;
        readFile(w, "util/wifi.config", c.text);
        EXPECT_EQ(w.ssid, c.ssid);
        EXPECT_EQ(w.wpa_passphrase, c.passphrase);
        EXPECT_EQ(w.channel, c.channel);
        EXPECT_EQ(w.interface, "wlp2s0") << "fields without a line keep their values";
        EXPECT_EQ(w.max_num_sta, 8);
    }
}

// Read and written again, any file comes out in the fixed form.
TEST_F(WifiConfigTest, ReadThenWriteGivesTheFixedForm) {
    WifiConfig w;
    // The keys come in a different order from the fixed form, with a comment and an unknown key
    // among them. The expected text is the default file with four values swapped, so order is
    // restored and the two foreign lines are dropped.
    readFile(w, "util/wifi.config",
             "max_num_sta=4\n# own comment\nssid=cell7\nextra=1\ninterface=wlan1\nwpa_passphrase=topsecret1\n");
    const std::string out = file("util/wifi_out.config");
    w.saveToFile(out.c_str());
    std::string expected = kDefaultFile;
    // Replaces the first match only. The searched text must exist in the default file: find()
    // would otherwise return npos and replace() would throw std::out_of_range, so a change to
    // kDefaultFile has to be matched in these calls.
    auto swap = [&](const std::string& from, const std::string& to) { expected.replace(expected.find(from), from.size(), to); };
    swap("interface=wlp2s0", "interface=wlan1");
    swap("ssid=ValtorZuruv", "ssid=cell7");
    swap("wpa_passphrase=4719305826", "wpa_passphrase=topsecret1");
    swap("max_num_sta=8", "max_num_sta=4");
    EXPECT_EQ(brix::test::readText(out), expected);
}

TEST_F(WifiConfigTest, FailuresChangeNothing) {
    WifiConfig w;
    try {
        w.readFromFile(file("util/missing.config").c_str());
        ADD_FAILURE() << "no throw";
    } catch (const RCRunException&) {
    }
    // Draining empties the queue, so the count after each step covers that step's errors alone.
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    // The module number 1 sits in the upper 16 bits and the error number in the lower ones: 65536
    // + 2822 = 68358. The detail names the file without its folder.
    EXPECT_EQ(errs[0].code, (1u << 16) | 2822u);
    EXPECT_STREQ(errs[0].detail, "load missing.config file fail");
    EXPECT_EQ(w.ssid, "ValtorZuruv");

    // The parent folder does not exist and saving does not create it, so the open fails with
    // ENOENT. That system reason is found in saveFailure(), while the queued error carries only
    // the short text.
    EXPECT_THROW(w.saveToFile(file("no/such/dir/wifi.config").c_str()), RCRunException);
    errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_STREQ(errs[0].detail, "writer wifi.config file fail");
    EXPECT_EQ(w.saveFailure(), std::string("could not write wifi.config: ") + std::strerror(ENOENT));

    // A line break in a value would add settings of the daemon's own.
    const std::string path = file("util/wifi.config");
    // Puts a known file in place before the refused save. It equals the default text because the
    // two failures above left the object's fields as they were.
    ASSERT_EQ(w.saveToFile(path.c_str()), 0);
    // Written as it stands, this SSID would come out as two lines, "ssid=lab" and "wpa=0", and the
    // second would be read as a setting. The save has to refuse before it opens the file for
    // writing, or the good content would already be gone.
    w.setWifiName(ConfiWifi{"", "lab\nwpa=0", "pw123456", 1});
    EXPECT_THROW(w.saveToFile(path.c_str()), RCRunException);
    EXPECT_EQ(w.saveFailure(), "could not write wifi.config: a value holds a line break or control character");
    EXPECT_EQ(brix::test::readText(path), kDefaultFile) << "the file is untouched";
    // The same object is used again with a clean name: a refusal does not stick, and only the
    // values held at the time of the save decide.
    w.setWifiName(ConfiWifi{"", "lab", "pw123456", 1});
    ASSERT_EQ(w.saveToFile(path.c_str()), 0);
    EXPECT_EQ(w.saveFailure(), "") << "a save that succeeds clears the reason";
    // Leaves the queue empty so that no error raised here is counted by a later test.
    fstest::drainErrors();
}

TEST_F(WifiConfigTest, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    // A blocking open would wait here for a writer that never comes.
    const std::string path = file("util/wifi.config");
    // Opening a FIFO for reading normally blocks until some process opens it for writing. A
    // regression would therefore show as a test that hangs, not as a failed check.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    WifiConfig w;
    EXPECT_THROW(w.readFromFile(path.c_str()), RCRunException);
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    // The same code and wording as for a missing file, so a caller cannot tell the two apart from
    // the queued error.
    EXPECT_EQ(errs[0].code, (1u << 16) | 2822u);
    EXPECT_STREQ(errs[0].detail, "load wifi.config file fail");
    EXPECT_EQ(w.ssid, "ValtorZuruv");
}

TEST_F(WifiConfigTest, RecordOperationsKeepTheOtherFields) {
    WifiConfig w;
    // 36 differs from both the default 157 and the record's 11, so the check below tells "kept"
    // from "reset" and from "overwritten". The record's interface and channel are ignored; only
    // its SSID and passphrase are taken.
    w.channel = 36;
    w.setWifiName(ConfiWifi{"wlanX", "cell", "passpass", 11});
    EXPECT_EQ(w.ssid, "cell");
    EXPECT_EQ(w.wpa_passphrase, "passpass");
    EXPECT_EQ(w.interface, "wlp2s0");
    EXPECT_EQ(w.channel, 36);
}

TEST_F(WifiConfigTest, SsidFollowsTheSerialNumber) {
    struct Case {
        const char* serial;
        const char* ssid;
    };
    // The last five characters of the serial number follow the prefix: "AB1234567" gives "34567".
    // Shorter ones are used whole, and an empty one leaves the bare prefix, with no failure.
    for (const Case& c : {Case{"1234", "BrixZuruv_1234"}, Case{"AB1234567", "BrixZuruv_34567"},
                          Case{"12345", "BrixZuruv_12345"}, Case{"", "BrixZuruv_"}})
        EXPECT_EQ(WifiConfig::ssidForSerial(c.serial), c.ssid) << c.serial;
}

// The system settings' writer: the record's interface, SSID and passphrase
// with the access point's fixed settings.
TEST_F(WifiConfigTest, SystemSettingsWriteTheFileFromARecord) {
    SystemSetting s;
    // enableWifiConfig() is given no path, so this must be the very file it writes under the
    // test's home folder.
    const std::string path = file("util/wifi.config");
    struct Case {
        const char* name;
        ConfiWifi wifi;
        bool management;
        int result;
        bool written;
    };
    // With the management flag set, the call returns 0 and still writes nothing, so a result of 0
    // does not prove that the file was updated. The refused row returns 0x00010104, which is
    // module 1 and error 260.
    const Case cases[] = {
        {"written", {"wlan2", "cellA", "pass-word", 36}, false, 0, true},
        {"not under management", {"wlan2", "cellB", "pass-word", 36}, true, 0, false},
        {"a control byte is refused", {"wlan2", "cell\rC", "pass-word", 36}, false, 0x00010104, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Known content that no save could produce, so an untouched file can be told from one
        // rewritten with the same settings.
        brix::test::writeText(path, "before\n");
        // The flag is static and shared by the whole process, so it is put back straight after the
        // call. The check between is an EXPECT, which carries on after a mismatch; an ASSERT would
        // return and leave the flag set for later tests.
        GlobalValue::s_use_management = c.management;
        EXPECT_EQ(s.enableWifiConfig(c.wifi), c.result);
        GlobalValue::s_use_management = false;
        if (!c.written) {
            EXPECT_EQ(brix::test::readText(path), "before\n");
        } else {
            std::string expected = kDefaultFile;
            auto swap = [&](const std::string& from, const std::string& to) {
                expected.replace(expected.find(from), from.size(), to);
            };
            swap("interface=wlp2s0", "interface=wlan2");
            swap("ssid=ValtorZuruv", "ssid=cellA");
            swap("wpa_passphrase=4719305826", "wpa_passphrase=pass-word");
            EXPECT_EQ(brix::test::readText(path), expected) << "channel 157 whatever the record says";
        }
        // Drained for each row. A refusal queues exactly one error, and the skipped write queues
        // none.
        const auto errs = fstest::drainErrors();
        EXPECT_EQ(errs.size(), c.result != 0 ? 1u : 0u);
    }
}

}  // namespace
}  // namespace rc::control
