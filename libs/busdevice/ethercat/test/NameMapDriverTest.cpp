/*
 * Feeds NameMapDriver small XML documents from temporary directories and checks the error text,
 * the device list and the lookup tables that result. Most tests go through parseError, which
 * writes the text, parses it and turns a std::runtime_error into a string. A test that wants to
 * look at the parsed state hands in its own driver and queries it afterwards. The tests for
 * repeated parsing, the callback and the default home's file build a driver on a real path
 * themselves, because they need control over the file, the callback or the simulation flag.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "TempDir.h"
#include "busdevice/ethercat/NameMapDriver.h"

using v::busdevice::NameMapDriver;

namespace {

// Read straight from the source tree, so an edit to that file can fail the tests at the end.
const std::string kHomeNameMap = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/name_map.xml";

// The bodies used here are plain ASCII, whose bytes are the same in the declared GB2312.
std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<DeviceDescription>" + body + "</DeviceDescription>\n";
}

// Parses text as a name map file; the thrown text, or "" on success.
std::string parseError(const std::string& text, NameMapDriver* keep = nullptr) {
    brix::test::TempDir dir("namemap");
    const std::string path = dir.file("name_map.xml");
    EXPECT_TRUE(brix::test::writeText(path, text));
    NameMapDriver local(path, nullptr);
    NameMapDriver& d = keep ? *keep : local;
    // The caller's driver is overwritten whole, so the empty path the tests construct it with is
    // never parsed.
    if (keep) d = NameMapDriver(path, nullptr);
    try {
        d.parseNameMap();
    } catch (const std::runtime_error& e) {
        // Runtime errors alone become text; an exception of another type leaves the helper and
        // reaches the test.
        return e.what();
    }
    return "";
}

// text is the complete file rather than a body for doc, since some cases need a wrong root or no
// XML at all.
struct MalformedCase {
    const char* name;
    std::string text;
    const char* error;
};

// The first child of the root is judged by its element name, later ones by their name attribute: a
// leading Slave gives "Device name error!", while a Slave after a device gives "Device has no name
// property!". Comments count as children, so their error also depends on where they stand.
TEST(NameMapDriverTest, MalformedFilesFailWithTheirText) {
    const MalformedCase cases[] = {
        {"not xml", "this is no xml <", "xml file parse error!"},
        {"empty file", "", "xml file parse error!"},
        {"wrong root", "<Devices><Device name=\"a\"/></Devices>", "xml file parse error,root name error!"},
        {"first child neither device nor mode", doc("<Slave name=\"a\"/>"),
         "xml file parse error,Device name error!"},
        {"comment as first child", doc("<!-- c --><Device name=\"a\"/>"), "xml file parse error,Device name error!"},
        {"comment between devices", doc("<Device name=\"a\"/><!-- c --><Device name=\"b\"/>"),
         "xml file parse error,Device has no name property!"},
        {"device without name", doc("<Device link=\"true\" type=\"3\"/>"),
         "xml file parse error,Device has no name property!"},
        {"later child of another name without name", doc("<Device name=\"a\"/><Slave/>"),
         "xml file parse error,Device has no name property!"},
        {"child of device not item", doc("<Device name=\"a\"><entry name=\"x\" map=\"y\"/></Device>"),
         "xml file parse error,item name error!"},
        {"comment inside device", doc("<Device name=\"a\"><!-- c --></Device>"), "xml file parse error,item name error!"},
        {"item without name", doc("<Device name=\"a\"><item map=\"y\"/></Device>"),
         "xml file parse error,item has no name property!"},
        {"item without map", doc("<Device name=\"a\"><item name=\"x\"/></Device>"),
         "xml file parse error,item has no map property!"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.name;
}

TEST(NameMapDriverTest, SimulationModeWithoutModeFailsAndWithModeIsSkipped) {
    // Only the fact of a failure is fixed here, not its text.
    EXPECT_NE(parseError(doc("<DeviceSimulationMode/><Device name=\"a\"/>")), "");
    EXPECT_EQ(parseError(doc("<DeviceSimulationMode mode=\"x\"/><Device name=\"a\" type=\"3\"/>")), "");
}

// A failed parse is not rolled back. Whoever catches the error finds the tables and the list
// filled up to the fault and must not take them for empty.
TEST(NameMapDriverTest, WhatWasReadBeforeAFaultStays) {
    NameMapDriver d("", nullptr);
    EXPECT_EQ(parseError(doc("<Device name=\"a\" link=\"true\" type=\"3\"><item name=\"x\" map=\"X\"/></Device>"
                             "<Device name=\"b\"><item name=\"y\"/></Device>"),
                         &d),
              "xml file parse error,item has no map property!");
    // Device b is already listed although its only item is the one that failed.
    ASSERT_EQ(d.deviceList.size(), 2u);
    EXPECT_EQ(d.findName("a.x"), "X");
    EXPECT_TRUE(d.getDeviceBinding("a"));
}

// tableBinding is what getDeviceBinding answers, infoBinding what the record in deviceList holds.
// The two differ when a linked device has no type.
struct DeviceCase {
    const char* name;
    const char* attributes;
    bool tableBinding;
    bool infoBinding;
    NameMapDriver::DeviceType type;
};

// The attributes are compared as text, not converted: "01" and " 3" give None although they would
// read as the numbers 1 and 3, and only the lower-case "true" links. An unknown type still leaves
// the device bound; a missing type clears the binding in the table.
TEST(NameMapDriverTest, BindingAndTypeFollowTheExactAttributeTexts) {
    const DeviceCase cases[] = {
        {"linked drive", "link=\"true\" type=\"3\"", true, true, NameMapDriver::AxisType},
        {"upper-case TRUE", "link=\"TRUE\" type=\"3\"", false, false, NameMapDriver::AxisType},
        {"link 1", "link=\"1\" type=\"3\"", false, false, NameMapDriver::AxisType},
        {"no link", "type=\"13\"", false, false, NameMapDriver::CommonSlaveType},
        {"type with leading zero", "link=\"true\" type=\"01\"", true, true, NameMapDriver::None},
        {"type with leading blank", "link=\"true\" type=\" 3\"", true, true, NameMapDriver::None},
        {"type out of range", "link=\"true\" type=\"14\"", true, true, NameMapDriver::None},
        {"type 0", "link=\"true\" type=\"0\"", true, true, NameMapDriver::None},
        // Without a class the device is never hardware, but its record keeps the link.
        {"no type", "link=\"true\"", false, true, NameMapDriver::None},
    };
    for (const auto& c : cases) {
        NameMapDriver d("", nullptr);
        ASSERT_EQ(parseError(doc(std::string("<Device name=\"dev\" ") + c.attributes + "/>"), &d), "") << c.name;
        // Has to stop the test here, because the checks below index record 0.
        ASSERT_EQ(d.deviceList.size(), 1u) << c.name;
        EXPECT_EQ(d.getDeviceBinding("dev"), c.tableBinding) << c.name;
        EXPECT_EQ(d.deviceList[0].binding, c.infoBinding) << c.name;
        EXPECT_EQ(d.deviceList[0].type, c.type) << c.name;
        EXPECT_EQ(d.getTypeTable().at("dev"), c.type) << c.name;
    }
}

// The list keeps one record per Device element, while the tables are keyed by name. The second "a"
// therefore adds a record but replaces the type and binding of the first, and the items of both
// are merged under "a.".
TEST(NameMapDriverTest, RepeatedItemsAndDevicesKeepTheLastValues) {
    NameMapDriver d("", nullptr);
    ASSERT_EQ(parseError(doc("<Device name=\"a\" link=\"true\" type=\"3\">"
                             "<item name=\"x\" map=\"first\"/><item name=\"x\" map=\"second\"/></Device>"
                             "<Device name=\"a\" type=\"2\"><item name=\"y\" map=\"Y\"/></Device>"),
                         &d),
              "");
    ASSERT_EQ(d.deviceList.size(), 2u);
    EXPECT_EQ(d.deviceList[0].type, NameMapDriver::AxisType);
    EXPECT_TRUE(d.deviceList[0].binding);
    EXPECT_EQ(d.deviceList[1].type, NameMapDriver::IOBoardType);
    // The second element has no link, so the shared entry turns from true to false while record 0
    // stays true.
    EXPECT_FALSE(d.getDeviceBinding("a"));
    EXPECT_EQ(d.getTypeTable().size(), 1u);
    EXPECT_EQ(d.findName("a.x"), "second");
    EXPECT_EQ(d.findName("a.y"), "Y");
}

TEST(NameMapDriverTest, LookupsAndTheirFailures) {
    NameMapDriver d("", nullptr);
    ASSERT_EQ(parseError(doc("<Device name=\"SafetyBoard\" link=\"true\" type=\"1\">"
                             "<item name=\"x\" map=\"anything.endsnoMap\"/></Device>"
                             "<Device name=\"axis1\" type=\"3\"/>"),
                         &d),
              "");
    // A missing mapping is no error: the key comes back with "noMap" appended.
    EXPECT_EQ(d.findName("axis1.targetPos"), "axis1.targetPosnoMap");
    // A mapped value may end in the same letters, so the ending alone does not prove that an entry
    // is missing.
    EXPECT_EQ(d.findName("SafetyBoard.x"), "anything.endsnoMap");
    // One linked device is enough; axis1 has no link.
    EXPECT_TRUE(d.existDeviceBinding());
    try {
        // Names are case-sensitive: "SafetyBoard" is declared, "safetyboard" is not. Unlike
        // findName, this lookup has no fallback.
        d.getDeviceBinding("safetyboard");
        FAIL() << "an undeclared device must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Device:safetyboard not found in name_map driver!");
    }
}

// After a second parse the list describes the new file alone, but the tables still answer for
// devices that are no longer in it, here "a".
TEST(NameMapDriverTest, SecondParseAddsToTheTablesButRestartsTheDeviceList) {
    brix::test::TempDir dir("namemap");
    const std::string path = dir.file("name_map.xml");
    NameMapDriver d(path, nullptr);
    ASSERT_TRUE(brix::test::writeText(path, doc("<Device name=\"a\" link=\"true\" type=\"3\"><item name=\"x\" map=\"X\"/></Device>")));
    d.parseNameMap();
    ASSERT_TRUE(brix::test::writeText(path, doc("<Device name=\"b\" type=\"4\"><item name=\"y\" map=\"Y\"/></Device>")));
    d.parseNameMap();
    ASSERT_EQ(d.deviceList.size(), 1u);
    EXPECT_EQ(d.deviceList[0].name, "b");
    EXPECT_TRUE(d.getDeviceBinding("a"));
    EXPECT_EQ(d.findName("a.x"), "X");
    EXPECT_EQ(d.findName("b.y"), "Y");
}

// Device b is linked but has no type, so its record says bound and its table entry does not.
// existDeviceBinding follows the table.
TEST(NameMapDriverTest, NoBindingWhenNothingIsLinked) {
    NameMapDriver d("", nullptr);
    ASSERT_EQ(parseError(doc("<Device name=\"a\" type=\"3\"/><Device name=\"b\" link=\"true\"/>"), &d), "");
    EXPECT_FALSE(d.existDeviceBinding());
}

// A root without children is valid, unlike an empty file, which is a parse error.
TEST(NameMapDriverTest, EmptyRootGivesAnEmptyDeviceList) {
    NameMapDriver d("", nullptr);
    EXPECT_EQ(parseError(doc(""), &d), "");
    EXPECT_TRUE(d.deviceList.empty());
}

TEST(NameMapDriverTest, CallbackSeesTheFilledTables) {
    brix::test::TempDir dir("namemap");
    const std::string path = dir.file("name_map.xml");
    ASSERT_TRUE(brix::test::writeText(path, doc("<Device name=\"a\" link=\"true\" type=\"3\"><item name=\"x\" map=\"X\"/></Device>")));
    int calls = 0;
    // The callback receives both tables by non-const reference, after the items have been entered.
    NameMapDriver d(path, [&](NameMapDriver::BindingTable& b, NameMapDriver::NameTable& n) {
        ++calls;
        EXPECT_TRUE(b.at("a"));
        EXPECT_EQ(n.at("a.x"), "X");
    });
    d.parseNameMap();
    // The checks above sit inside the callback, so without this count a callback that never ran
    // would pass.
    EXPECT_EQ(calls, 1);
}

// The looked-up key is 100000 + 1 + 100000 = 200001 characters long; a fixed-size buffer on the
// way would cut it and fail the lookup.
TEST(NameMapDriverTest, VeryLongNamesAreKeptWhole) {
    const std::string longName(100000, 'n');
    NameMapDriver d("", nullptr);
    ASSERT_EQ(parseError(doc("<Device name=\"" + longName + "\" link=\"true\" type=\"3\"><item name=\"" + longName +
                             "\" map=\"" + longName + "\"/></Device>"),
                         &d),
              "");
    EXPECT_EQ(d.findName(longName + "." + longName), longName);
    EXPECT_TRUE(d.getDeviceBinding(longName));
}

// The flag is set before the parse and survives it, yet the bindings still say what the file says.
// Code that honours simulation has to ask for the flag as well.
TEST(NameMapDriverTest, GlobalSimulationFlagDoesNotChangeTheTables) {
    NameMapDriver d(kHomeNameMap, nullptr);
    EXPECT_FALSE(d.getGlobalSimMode());
    d.setGlobalSimMode(true);
    d.parseNameMap();
    EXPECT_TRUE(d.getGlobalSimMode());
    EXPECT_TRUE(d.existDeviceBinding());
    EXPECT_TRUE(d.getDeviceBinding("axis1"));
}

// The default home's file: the simulated arm's nine devices in bus order,
// with the names the topology gives the objects.
TEST(NameMapDriverTest, DefaultHomeDeclaresTheSimulatedArm) {
    NameMapDriver d(kHomeNameMap, nullptr);
    d.parseNameMap();
    struct Expected {
        const char* name;
        NameMapDriver::DeviceType type;
    };
    const Expected devices[] = {
        {"safetyboard", NameMapDriver::SafetyBoardType}, {"axis1", NameMapDriver::AxisType},
        {"axis2", NameMapDriver::AxisType},                  {"axis3", NameMapDriver::AxisType},
        {"axis4", NameMapDriver::AxisType},                  {"axis5", NameMapDriver::AxisType},
        {"axis6", NameMapDriver::AxisType},                  {"ioboard", NameMapDriver::IOBoard5in1Type},
        {"tcpboard", NameMapDriver::TcpBoardType},
    };
    // Guards the loop below, which would index past the end of a shorter list.
    ASSERT_EQ(d.deviceList.size(), std::size(devices));
    for (std::size_t i = 0; i < std::size(devices); ++i) {
        EXPECT_EQ(d.deviceList[i].name, devices[i].name);
        EXPECT_EQ(d.deviceList[i].type, devices[i].type) << devices[i].name;
        EXPECT_TRUE(d.deviceList[i].binding) << devices[i].name;
    }
    // Every drive variable of the drive classes is mapped, none falls back.
    const char* driveItems[] = {"targetPos",     "actualPos",      "targetVel",    "actualVel",    "targetTorq",
                                "actualTorq",    "targetMode",     "actualMode",   "controlWord",  "statusWord",
                                "digitalInputs", "digitalOutputs", "errorcode",    "auxiliaryPos", "auxiliaryVel",
                                "auxiliaryTorq", "safetyBoardState", "torqueBand"};
    // Six axes times 18 items make 108 keys: the 16 variables of Axis402 and the two that Axis
    // adds.
    for (int axis = 1; axis <= 6; ++axis)
        for (const char* item : driveItems) {
            const std::string key = "axis" + std::to_string(axis) + "." + item;
            // Without its entry, "axis1.targetPos" would come back as "axis1.targetPosnoMap" and
            // fail here.
            EXPECT_NE(d.findName(key), key + NameMapDriver::kNoMapSuffix) << key;
        }
}

}  // namespace
