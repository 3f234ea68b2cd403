/*
 * Checks how EcMaster turns a settings file into the parameter blocks for the stack.
 * setEcConfigParams reads the XML into a key table and the init parameters, and the setters called
 * after it fill the blocks for remote server, distributed clocks, DCM, link layer, OS and master
 * initialisation. The tests call these setters one by one and never configure the stack, so they
 * see the blocks alone. Other tests cover the texts raised for malformed files and the choice of
 * the ENI source, which depends on the name map and the path length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "HomeBus.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcMaster.h"

using namespace v::busdevice;
using homebus::propertyFile;
using homebus::simple;

namespace {

// The signature shows which adapter's block was filled. The block size goes with it: 112 bytes
// with the first, 96 with the second.
constexpr std::uint32_t kI8254xSignature = 0xBA11CA32;
constexpr std::uint32_t kRtl8139Signature = 0xBA11CA41;
// What setDcmParams returns for the link-layer reference clock, the one mode in the table that it
// refuses.
constexpr std::uint32_t kDcmNotSupported = 0x40;

// What the blocks must hold for one settings file. Numbers follow the
// settings' formulas: set value = (2 * cycle / 3) us in ns, in-sync limit =
// cycle * 1000 / 5 ns; a cycle of 999 us or less is short for the acyclic
// limits, one below 1000 us for the burst bulk.
struct SettingsCase {
    const char* label;
    std::string simples;
    std::uint32_t linkSignature;
    std::uint32_t linkBytes;
    const char* driver;
    // Stays 1 when the file names no instance. It is read independently of the adapter, so an
    // unknown adapter name does not reset it.
    std::uint32_t instance;
    std::uint32_t cycleUs;
    std::uint32_t dcmMode;
    // When this is not 0, the test skips the values of the DCM block and checks just the mode.
    std::uint32_t dcmResult;
    // The division is done in whole microseconds before scaling to ns: 2 * 4000 / 3 = 2666 us
    // gives 2666000, not 2666666. A cycle of 500 us gives 333000. With DCM off it stays 0.
    std::int32_t setValNs;
    // A 4000 us cycle gives 4000 * 1000 / 5 = 800000 ns. The master reference clock has a set
    // value but keeps this limit at 0.
    std::uint32_t inSyncNs;
    bool dcmLog;
    // 6 for a short cycle and 12 for a long one, but 1 for the master reference clock whatever the
    // long cycle would give.
    std::uint32_t burstBulk;
    bool acycDistribution;
    // The three acyclic limits change together: 1500 bytes, 1 frame and 20 commands for a short
    // cycle, 4096, 0 and 0 for a long one.
    std::uint32_t acycBytes;
    std::uint32_t acycFrames;
    std::uint32_t acycCmds;
    std::uint16_t rasPort;
};

TEST(EcMasterSettingsTest, BlocksFollowTheFile) {
    // A file without BusCycleTime gives a cycle of 0, which counts as short. The rows for 999 and
    // 1000 us pin both sides of the border, so a change of either comparison shows here.
    const SettingsCase cases[] = {
        {"no simple element: empty defaults", "", kI8254xSignature, 112, "I8254x", 1, 0,
         EcMaster::eDcmMode_Off, 0, 0, 0, false, 6, false, 1500, 1, 20, 0},
        {"4 ms bus shift", simple("BusCycleTime", "4000") + simple("DCMMode", "eDcmMode_BusShift"),
         kI8254xSignature, 112, "I8254x", 1, 4000, EcMaster::eDcmMode_BusShift, 0, 2666000, 800000, false, 12,
         false, 4096, 0, 0, 0},
        {"500 us master shift", simple("BusCycleTime", "500") + simple("DCMMode", "eDcmMode_MasterShift"),
         kI8254xSignature, 112, "I8254x", 1, 500, EcMaster::eDcmMode_MasterShift, 0, 333000, 100000, false, 6,
         false, 1500, 1, 20, 0},
        {"999 us is still short", simple("BusCycleTime", "999"), kI8254xSignature, 112, "I8254x", 1, 999,
         EcMaster::eDcmMode_Off, 0, 0, 0, false, 6, false, 1500, 1, 20, 0},
        {"1000 us is long", simple("BusCycleTime", "1000"), kI8254xSignature, 112, "I8254x", 1, 1000,
         EcMaster::eDcmMode_Off, 0, 0, 0, false, 12, false, 4096, 0, 0, 0},
        {"RTL8139 instance 3", simple("Adapter", "RTL8139") + simple("AdapterInstance", "3"), kRtl8139Signature,
         96, "RTL8139", 3, 0, EcMaster::eDcmMode_Off, 0, 0, 0, false, 6, false, 1500, 1, 20, 0},
        {"unknown adapter keeps the instance", simple("Adapter", "e1000e") + simple("AdapterInstance", "2"),
         kI8254xSignature, 112, "I8254x", 2, 0, EcMaster::eDcmMode_Off, 0, 0, 0, false, 6, false, 1500, 1, 20, 0},
        {"unknown DCM mode is off", simple("DCMMode", "eDcmMode_Fancy") + simple("BusCycleTime", "4000"),
         kI8254xSignature, 112, "I8254x", 1, 4000, EcMaster::eDcmMode_Off, 0, 0, 0, false, 12, false, 4096, 0, 0,
         0},
        {"link-layer reference clock unsupported",
         simple("DCMMode", "eDcmMode_LinkLayerRefClock") + simple("BusCycleTime", "4000"), kI8254xSignature, 112,
         "I8254x", 1, 4000, EcMaster::eDcmMode_LinkLayerRefClock, kDcmNotSupported, 0, 0, false, 12, false, 4096,
         0, 0, 0},
        {"master reference clock", simple("DCMMode", "eDcmMode_MasterRefClock") + simple("BusCycleTime", "4000"),
         kI8254xSignature, 112, "I8254x", 1, 4000, EcMaster::eDcmMode_MasterRefClock, 0, 2666000, 0, false, 1,
         false, 4096, 0, 0, 0},
        {"dcx distributes acyclic frames", simple("DCMMode", "eDcmMode_Dcx") + simple("BusCycleTime", "500"),
         kI8254xSignature, 112, "I8254x", 1, 500, EcMaster::eDcmMode_Dcx, 0, 333000, 100000, false, 6, true, 1500,
         1, 20, 0},
        {"DCM log needs a level above 3",
         simple("DCMMode", "eDcmMode_BusShift") + simple("DCMLogEnabled", "1") + simple("LogLevel", "3") +
             simple("BusCycleTime", "4000"),
         kI8254xSignature, 112, "I8254x", 1, 4000, EcMaster::eDcmMode_BusShift, 0, 2666000, 800000, false, 12,
         false, 4096, 0, 0, 0},
        {"DCM log at level 4",
         simple("DCMMode", "eDcmMode_BusShift") + simple("DCMLogEnabled", "1") + simple("LogLevel", "4") +
             simple("BusCycleTime", "4000"),
         kI8254xSignature, 112, "I8254x", 1, 4000, EcMaster::eDcmMode_BusShift, 0, 2666000, 800000, true, 12,
         false, 4096, 0, 0, 0},
        {"numbers read their leading digits", simple("BusCycleTime", "4000us") + simple("ServerPort", "6000x"),
         kI8254xSignature, 112, "I8254x", 1, 4000, EcMaster::eDcmMode_Off, 0, 0, 0, false, 12, false, 4096, 0, 0,
         6000},
        {"later element wins", simple("BusCycleTime", "1000") + simple("BusCycleTime", "500"), kI8254xSignature,
         112, "I8254x", 1, 500, EcMaster::eDcmMode_Off, 0, 0, 0, false, 6, false, 1500, 1, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder and a new master for each row, so no setting carries over from the row
        // above.
        brix::test::TempDir dir;
        ASSERT_TRUE(brix::test::writeText(dir.file("PropertyFile.cpf"), propertyFile(c.simples)));
        EcMaster master;
        // Has to come before the setters, which work from the values it reads.
        ASSERT_EQ(master.setEcConfigParams(dir.file("PropertyFile.cpf")), 0);
        EXPECT_EQ(master.setRemoteServerParams(), 0u);
        EXPECT_EQ(master.setDcParams(), 0u);
        // A refused DCM mode does not hold up the other blocks: the setters after it still return
        // 0.
        EXPECT_EQ(master.setDcmParams(), c.dcmResult);
        EXPECT_EQ(master.setLinklayerParams(), 0u);
        EXPECT_EQ(master.setOsParams(), 0u);
        EXPECT_EQ(master.setInitParams(), 0u);

        const EC_T_LINK_PARMS& link = master.linkParams();
        EXPECT_EQ(link.signature, c.linkSignature);
        EXPECT_EQ(link.size, c.linkBytes);
        EXPECT_STREQ(link.driverIdent, c.driver);
        EXPECT_EQ(link.instance, c.instance);
        EXPECT_EQ(link.linkMode, 2u);

        // The mode asked for is kept even when setDcmParams refuses it; an unknown name, by
        // contrast, becomes eDcmMode_Off.
        EXPECT_EQ(master.dcmMode(), c.dcmMode);
        const EC_T_DCM_CONFIG& dcm = master.dcmParams();
        if (c.dcmResult == 0) {
            EXPECT_EQ(dcm.setValNanosec, c.setValNs);
            EXPECT_EQ(dcm.inSyncLimitNanosec, c.inSyncNs);
            EXPECT_EQ(dcm.logEnabled, c.dcmLog);
        }
        const EC_T_DC_CONFIGURE& dc = master.dcParams();
        // These four limits are the same for each row, whatever cycle or mode the file sets.
        EXPECT_EQ(dc.timeoutMs, 12000u);
        EXPECT_EQ(dc.devLimit, 13u);
        EXPECT_EQ(dc.settleTimeMs, 1500u);
        EXPECT_EQ(dc.totalBurstLength, 10000u);
        EXPECT_EQ(dc.burstBulk, c.burstBulk);
        EXPECT_EQ(dc.acycDistribution, c.acycDistribution);

        const EC_T_INIT_MASTER_PARMS& init = master.initMasterParams();
        EXPECT_EQ(init.dwBusCycleTimeUsec, c.cycleUs);
        EXPECT_EQ(init.dwMaxBusSlaves, 256u);
        EXPECT_EQ(init.dwMaxAcycFramesQueued, 32u);
        EXPECT_EQ(init.dwMaxAcycBytesPerCycle, c.acycBytes);
        EXPECT_EQ(init.dwMaxAcycFramesPerCycle, c.acycFrames);
        EXPECT_EQ(init.dwMaxAcycCmdsPerCycle, c.acycCmds);
        EXPECT_EQ(init.dwEcatCmdMaxRetries, 3u);
        // The init block points at the master's own OS and link blocks and holds no copies. A
        // later change to those blocks is therefore seen through it, and the master must outlive
        // any use of the pointers.
        EXPECT_EQ(init.pOsParms, &master.osParams());
        EXPECT_EQ(init.pLinkParms, &master.linkParams());
        EXPECT_EQ(init.pLinkParmsRed, nullptr);
        EXPECT_EQ(master.osParams().supportedFeatures, 0xFFFFFFFFu);
        // Numbers are read up to the first character that is no digit, so "6000x" gives port 6000.
        EXPECT_EQ(master.rasParams().port, c.rasPort);
    }
}

TEST(EcMasterSettingsTest, ServerBlockFollowsThePort) {
    struct Case {
        const char* label;
        const char* port;
        // False means that the block stays zeroed, size included, while the setter still reports
        // success.
        bool filled;
    };
    const Case cases[] = {{"port -1: no server block", "-1", false}, {"port 6000", "6000", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        brix::test::TempDir dir;
        ASSERT_TRUE(brix::test::writeText(dir.file("p.cpf"), propertyFile(simple("ServerPort", c.port))));
        EcMaster master;
        master.setEcConfigParams(dir.file("p.cpf"));
        EXPECT_EQ(master.setRemoteServerParams(), 0u);
        const ATEMRAS_T_SRVPARMS& ras = master.rasParams();
        // The size doubles as the sign that the block was filled, so it is compared as a yes or
        // no.
        EXPECT_EQ(ras.size != 0, c.filled);
        EXPECT_EQ(ras.cycleTimeMs, c.filled ? 2u : 0u);
        EXPECT_EQ(ras.commTimeoutMs, c.filled ? 10000u : 0u);
        EXPECT_EQ(ras.maxQueuedNotifications, c.filled ? 100u : 0u);
        EXPECT_EQ(ras.maxParallelMbxTferCount, c.filled ? 50u : 0u);
        EXPECT_EQ(ras.cycErrInterval, c.filled ? 500u : 0u);
        // The init parameters keep the port as the file gives it, -1 included, even though no
        // server block is built from it.
        EXPECT_EQ(master.initParams().serverPort, c.filled ? 6000 : -1);
    }
}

TEST(EcMasterSettingsTest, KeyTableHoldsEveryKeyAndStoresUnknownOnes) {
    brix::test::TempDir dir;
    // An element without a value is taken in, unlike one without a name, which raises an error.
    // The XML comment between the elements is passed over and does not count as a wrong child.
    ASSERT_TRUE(brix::test::writeText(
        dir.file("p.cpf"), propertyFile(simple("Adapter", "I8255x") + "<simple name=\"OperationMode\"/>" +
                                        "<!-- a comment --><simple name=\"Colour\" value=\"blue\"/>")));
    EcMaster master;
    ASSERT_EQ(master.setEcConfigParams(dir.file("p.cpf")), 0);
    const auto& table = master.configTable();
    // Most of these keys are not in the file written above, so their entries come from the table's
    // own defaults. Both spellings of the DCM log key are present.
    for (const char* key : {"BusCycleTime", "ServerPort", "DCMMode", "ENIFile", "Adapter", "AdapterInstance",
                            "OperationMode", "DCMCtlOff", "LogLevel", "EnablePerfMeasurement", "EnableDCMLog",
                            "DCMLogEnabled"})
        EXPECT_EQ(table.count(key), 1u) << key;
    EXPECT_EQ(table.at("Adapter"), "I8255x");
    EXPECT_EQ(table.at("OperationMode"), "");
    // A key the master does not know is stored like the others and not refused.
    EXPECT_EQ(table.at("Colour"), "blue");
    EXPECT_EQ(master.initParams().adapterName, "I8255x");
}

TEST(EcMasterSettingsTest, MalformedFilesRaiseTheirTexts) {
    struct Case {
        const char* label;
        // Null and unreadable content are separate rows, yet both must give the same text.
        const char* content;  // null: no file at all
        const char* error;
    };
    // The rows with RTL8169 put one good element ahead of the bad one. They show that elements are
    // taken in document order and that a fault does not undo those already read.
    const Case cases[] = {
        {"missing file", nullptr, "xml file parse error!"},
        {"not xml", "this is not xml", "xml file parse error!"},
        {"wrong root", "<props><simple name=\"a\" value=\"1\"/></props>", "xml file parse error,root name error!"},
        {"child not simple", "<properties><simple name=\"Adapter\" value=\"RTL8169\"/><complex name=\"a\"/></properties>",
         "xml file parse error, simple name error!"},
        {"simple without name", "<properties><simple name=\"Adapter\" value=\"RTL8169\"/><simple value=\"1\"/></properties>",
         "xml file parse error, Device has no name property!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        brix::test::TempDir dir;
        if (c.content) {
            ASSERT_TRUE(brix::test::writeText(dir.file("p.cpf"), c.content));
        }
        EcMaster master;
        try {
            master.setEcConfigParams(dir.file("p.cpf"));
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // What was read before the fault stays in the table.
        if (c.content && std::string(c.content).find("RTL8169") != std::string::npos) {
            EXPECT_EQ(master.configTable().at("Adapter"), "RTL8169");
        }
    }
}

// The ENI source: the path of the name map's ENI file when a device is
// bound; a path of 256 characters or more cannot be handed to the stack.
TEST(EcMasterSettingsTest, EniSourceFollowsTheEniPath) {
    brix::test::TempDir dir;
    const std::string nameMap = dir.file("name_map.xml");
    ASSERT_TRUE(brix::test::writeText(nameMap, brix::test::readText(homebus::kNameMap)));
    struct Case {
        const char* label;
        // With 250 characters for the folder and 8 for "/eni.xml", the path has at least 258
        // characters, over the limit however short the temporary folder's own path is. The folder
        // name itself stays under the 255 characters that common file systems allow.
        std::size_t folderChars;  // 0: the ENI lies beside the name map
        bool bound;
    };
    const Case cases[] = {{"short path", 0, true}, {"long path", 250, true}, {"no bound device", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = c.folderChars ? dir.file(std::string(c.folderChars, 'e')) : dir.path();
        const std::string eni = folder + "/eni.xml";
        // The ENI is copied to the path under test, so a failure for the long path comes from its
        // length and not from a missing file.
        ASSERT_TRUE(brix::test::writeText(eni, brix::test::readText(homebus::kEni)));
        std::string mapText = brix::test::readText(homebus::kNameMap);
        // Unbinds the devices by turning each link attribute to false. 11 is the length of
        // link="true", and since a replaced text no longer matches, searching from the start again
        // comes to an end.
        if (!c.bound)
            for (std::size_t at = mapText.find("link=\"true\""); at != std::string::npos;
                 at = mapText.find("link=\"true\""))
                mapText.replace(at, 11, "link=\"false\"");
        // The map is read from its source in each round and written anew, so an edit for one row
        // does not reach the next.
        ASSERT_TRUE(brix::test::writeText(nameMap, mapText));
        EcMaster master;
        master.setNameMapEni(nameMap, eni, false);
        const std::uint32_t rc = master.setEniParams();
        if (!c.bound) {
            // A map without bound devices is no error: the master falls back to a generated
            // configuration, with no ENI data and no bus data driver.
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(master.eniType(), EcConfigType::GenPreopEni);
            EXPECT_EQ(master.eniLength(), 0u);
            EXPECT_EQ(master.getBusDataDriver(), nullptr);
        } else if (eni.size() >= EcMaster::kEniPathBytes) {
            EXPECT_EQ(rc, 1u);
        } else {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(master.eniType(), EcConfigType::Filename);
            // The length is that of the whole path buffer, not of the text in it, so it is 256
            // even for a short path.
            EXPECT_EQ(master.eniLength(), 256u);
            EXPECT_EQ(std::string(master.eniData()), eni);
        }
    }
}

}  // namespace
