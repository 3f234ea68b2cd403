// The global-variable stores: the file form of each type code, what a load
// resets, the operations' refusals and records, the plug-in domains, and
// the one resolution of a variable's name to its store.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FsTestSupport.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"

namespace rc::control {
namespace {

using Data = Variable::Data;

// Sets the type code and leaves the rest at Data's defaults, so a test fills in just the members
// it is about. The default for persistent is false and for desc empty, as the written "speed"
// variable of the plug-in test shows.
std::shared_ptr<Data> record(std::int32_t type) {
    auto d = std::make_shared<Data>();
    d->type = type;
    return d;
}

using rc::control::test::drainedCodes;

// The tests compare the drained codes as exact lists, so a record left over from another test
// would fail them. Draining before and after keeps records from crossing test borders in either
// direction.
class VariableTest : public ::testing::Test {
protected:
    void SetUp() override { fstest::drainErrors(); }
    void TearDown() override { fstest::drainErrors(); }
    // GoogleTest builds a new fixture object for each test, so this store starts empty. The byte
    // budget is different: it is counted over the stores of the whole process.
    Variable store;
};

TEST_F(VariableTest, EachTypeCodeIsWrittenInItsOwnFormAndReadBack) {
    struct Case {
        const char* element;   // as a file holds it
        const char* written;   // as toDom writes it back
    };
    // The code picks the form: 0 a boolean, 1 and 9 a number, 2 a text, 4 a list of numbers, 7 a
    // list of such lists, 13 a list of booleans, 14 a list of texts. Most elements are persistent
    // so that the load leaves "value" as the file had it; otherwise the initial value would
    // replace it and hide a misread.
    const Case cases[] = {
        {R"({"name":"b","type":0,"persistent":true,"value":true,"valueInit":false,"desc":"d"})",
         R"({"name":"b","type":0,"persistent":true,"value":true,"valueInit":false,"desc":"d"})"},
        // An integer in the file reads as a double and is written with a fraction.
        {R"({"name":"n","type":1,"persistent":true,"value":3,"valueInit":0,"desc":""})",
         R"({"name":"n","type":1,"persistent":true,"value":3.0,"valueInit":0.0,"desc":""})"},
        {R"({"name":"n9","type":9,"persistent":true,"value":2.5,"valueInit":1.0,"desc":""})",
         R"({"name":"n9","type":9,"persistent":true,"value":2.5,"valueInit":1.0,"desc":""})"},
        {R"({"name":"s","type":2,"persistent":true,"value":"x","valueInit":"y","desc":""})",
         R"({"name":"s","type":2,"persistent":true,"value":"x","valueInit":"y","desc":""})"},
        {R"({"name":"l","type":4,"persistent":true,"value":[1,2.5],"valueInit":[],"desc":""})",
         R"({"name":"l","type":4,"persistent":true,"value":[1.0,2.5],"valueInit":[],"desc":""})"},
        {R"({"name":"ll","type":7,"persistent":true,"value":[[1],[2,3]],"valueInit":[[0]],"desc":""})",
         R"({"name":"ll","type":7,"persistent":true,"value":[[1.0],[2.0,3.0]],"valueInit":[[0.0]],"desc":""})"},
        {R"({"name":"bl","type":13,"persistent":true,"value":[true,false],"valueInit":[true],"desc":""})",
         R"({"name":"bl","type":13,"persistent":true,"value":[true,false],"valueInit":[true],"desc":""})"},
        {R"({"name":"sl","type":14,"persistent":true,"value":["a","b"],"valueInit":[],"desc":""})",
         R"({"name":"sl","type":14,"persistent":true,"value":["a","b"],"valueInit":[],"desc":""})"},
        // No value form: only name, type, persistent and desc.
        {R"({"name":"z","type":20,"persistent":true,"value":5,"desc":""})",
         R"({"name":"z","type":20,"persistent":true,"desc":""})"},
        // Without "persistent" and "desc"; a boolean is true only for JSON true.
        {R"({"name":"q","type":0,"value":1,"valueInit":"true"})",
         R"({"name":"q","type":0,"persistent":false,"value":false,"valueInit":false,"desc":""})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // The same store is loaded again for each case. The exact comparison below therefore also
        // shows that a load replaces the earlier variables instead of adding to them.
        fstest::parseInto(store, (std::string(R"({"values":[)") + c.element + "]}").c_str());
        EXPECT_EQ(store.toString(), std::string(R"({"values":[)") + c.written + "]}");
    }
    // Neither the code without a value form nor the wrongly typed booleans count as errors: the
    // loads above leave no record.
    EXPECT_TRUE(drainedCodes().empty());
}

TEST_F(VariableTest, ALoadPutsEveryVariableThatIsNotPersistentBackToItsInitialValue) {
    // The two elements differ only in name and "persistent". From value 5 and initial value 0,
    // "keep" stays at 5 and "reset" goes to 0.
    fstest::parseInto(store, R"({"values":[{"name":"keep","type":1,"persistent":true,"value":5,"valueInit":0},
                                            {"name":"reset","type":1,"persistent":false,"value":5,"valueInit":0}]})");
    EXPECT_EQ(store.findValue("keep")->doubleValue, 5.0);
    EXPECT_EQ(store.findValue("reset")->doubleValue, 0.0);
    // Saved current values of a reset variable come back as the initial value again.
    store.findValue("reset")->doubleValue = 7.0;
    // The text holds 7 as the current value of "reset", since saving does not apply the reset. The
    // load into the second store does, and gives 0.
    const std::string saved = store.toString();
    Variable again;
    fstest::parseInto(again, saved.c_str());
    EXPECT_EQ(again.findValue("keep")->doubleValue, 5.0);
    EXPECT_EQ(again.findValue("reset")->doubleValue, 0.0);
}

TEST_F(VariableTest, DocumentsWithoutVariablesAndBrokenElements) {
    // A document without "values" is an empty store, not an error, and it is written back with the
    // empty array present.
    fstest::parseInto(store, "{}");
    EXPECT_EQ(store.toString(), R"({"values":[]})");
    fstest::parseInto(store, R"({"values":[]})");
    EXPECT_TRUE(store.getValueList().empty());
    EXPECT_TRUE(drainedCodes().empty());

    // An element without a name stops the load: the ones before it stay,
    // with the file's current values (no reset to the initial values).
    rapidjson::Document doc;
    doc.Parse(R"({"values":[{"name":"a","type":1,"value":4,"valueInit":1},{"type":1},{"name":"c","type":1}]})");
    // fromDom is called directly because the exception is the expected result here, and the state
    // left behind is checked after it.
    EXPECT_THROW(store.fromDom(doc), RCRunException);
    ASSERT_EQ(store.getValueList().size(), 1u);
    // "a" has no "persistent" member, so a finished load would have put it back to its initial
    // value 1. The 4 from the file shows that the reset comes after the elements have been read,
    // and that the throw skipped it.
    EXPECT_EQ(store.findValue("a")->doubleValue, 4.0);
    EXPECT_EQ(drainedCodes(), (std::vector<std::uint32_t>{0x00010904}));

    // Members of the wrong JSON kind read like missing ones.
    fstest::parseInto(store, R"({"values":[{"name":"t","type":2,"value":5,"valueInit":"i","desc":3},
                                            {"name":"l","type":3,"persistent":true,"value":[1,"x",null]}]})");
    // The value 5 is no text and "persistent" is absent, so the reset puts the initial text "i" in
    // its place.
    EXPECT_EQ(store.findValue("t")->strValue, "i");
    EXPECT_EQ(store.findValue("t")->desc, "");
    // An element that is no number becomes 0.0 and keeps its place, so [1,"x",null] still has
    // three entries and the positions of the others do not shift.
    EXPECT_EQ(store.findValue("l")->listValue, (std::vector<double>{1.0, 0.0, 0.0}));
}

TEST_F(VariableTest, OperationsRefuseWithTheirRecordsAndChangeNothing) {
    // The current and initial values differ on purpose: finding 2.0 after the add shows which of
    // the two a new variable takes.
    auto n = record(1);
    n->doubleValueInit = 2.0;
    n->doubleValue = 9.0;  // overwritten: a new variable starts at its initial value
    ASSERT_EQ(store.addValue("n", n), 0);
    EXPECT_EQ(store.findValue("n")->doubleValue, 2.0);

    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing and get
        // the store as their argument.
        int (*op)(Variable&);
        int result;
    };
    // Type 9 is written like type 1, yet setting a type 1 variable with a type 9 record is
    // refused: the codes themselves must match, not just the kind of value. A missing name and a
    // wrong code share one result, 0x00010902.
    const Case cases[] = {
        {"add of a name that exists", [](Variable& v) { return v.addValue("n", record(1)); }, 0x00010901},
        {"set of a missing name", [](Variable& v) { return v.setValue("m", record(1)); }, 0x00010902},
        {"set with another code", [](Variable& v) { return v.setValue("n", record(9)); }, 0x00010902},
        {"init of a missing name", [](Variable& v) { return v.setValueInit("m", record(1)); }, 0x00010902},
        {"init with another code", [](Variable& v) { return v.setValueInit("n", record(2)); }, 0x00010902},
        {"delete of a missing name", [](Variable& v) { return v.deleteValue("m"); }, 0x00010903},
    };
    const std::string before = store.toString();
    // The result is dropped on purpose. The call empties the log so that the first case starts
    // with no records.
    drainedCodes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op(store), c.result);
        // One refusal leaves exactly one record, and its code is the number the operation
        // returned.
        EXPECT_EQ(drainedCodes(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.result)}));
        EXPECT_EQ(store.toString(), before);
    }
}

// The values of every store count against one budget: a change that would
// pass it is refused with its record and the reason, and changes nothing;
// what a smaller value or a delete frees is room again.
TEST_F(VariableTest, ChangesPastTheBudgetOfAllStoresAreRefused) {
    // Held twice (value and initial value) by one variable: the budget but
    // 8 KiB, which is more than the other stores of this process hold and
    // less than each refused change asks for.
    const std::size_t margin = 16 << 10;
    // A quarter of the margin is 4 KiB, so the text is 4 KiB short of half the budget. Held twice,
    // it leaves 8 KiB free.
    const std::string half(Variable::kMaxBytes / 2 - margin / 4, 'h');
    auto big = record(2);
    big->strValueInit = half;
    std::string reason;
    // The reason is streamed into the failure message, so a failed setup tells why the large
    // variable did not fit.
    ASSERT_EQ(store.addValue("big", big, &reason), 0) << reason;

    // As a new variable starts at its initial value, these 16 KiB are held twice and ask for 32
    // KiB where 8 KiB are free.
    auto more = record(2);
    more->strValueInit = std::string(margin, 'm');
    auto longer = record(2);
    // Replacing the current text by one that is 16 KiB longer is over by about 8 KiB. The initial
    // text stays as it is, so the growth counts once.
    longer->strValue = half + std::string(margin, 'm');
    auto longerInit = record(2);
    // setValueInit replaces both the initial and the current text, so the same growth counts twice
    // here: 32 KiB more against the 8 KiB free.
    longerInit->strValueInit = longer->strValue;
    struct Case {
        const char* name;
        // std::function is needed because these lambdas capture the prepared records, which a
        // function pointer could not carry.
        std::function<int(Variable&, std::string&)> op;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"add", [&](Variable& v, std::string& why) { return v.addValue("more", more, &why); }, 0x00010901},
        {"add to another store",
         [&](Variable&, std::string& why) {
             // An empty store of its own, so the refusal can come only from what the fixture's
             // store holds.
             Variable other;
             return other.addValue("more", more, &why);
         },
         0x00010901},
        {"set", [&](Variable& v, std::string& why) { return v.setValue("big", longer, &why); }, 0x00010902},
        {"init", [&](Variable& v, std::string& why) { return v.setValueInit("big", longerInit, &why); }, 0x00010902},
    };
    // What the store holds, without a copy of its texts.
    const auto held = [&] {
        const std::shared_ptr<Data> d = store.findValue("big");
        return std::to_string(store.getValueList().size()) + " " + std::to_string(d->strValue.size()) + " " +
               std::to_string(d->strValueInit.size());
    };
    const std::string before = held();
    drainedCodes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // reason is shared by the cases. Without the clear, the message of the case before could
        // satisfy the check.
        reason.clear();
        EXPECT_EQ(c.op(store, reason), static_cast<int>(c.code));
        EXPECT_EQ(reason, "Variables hold their most bytes");
        EXPECT_EQ(drainedCodes(), (std::vector<std::uint32_t>{c.code}));
        EXPECT_EQ(held(), before);
    }

    // The current text shrinks from half to one byte while the initial text stays, which frees
    // almost half the budget. The 32 KiB refused above now fit.
    auto shorter = record(2);
    shorter->strValue = "s";
    ASSERT_EQ(store.setValue("big", shorter), 0);
    EXPECT_EQ(store.addValue("more", more), 0) << "the smaller value made room";
    ASSERT_EQ(store.deleteValue("more"), 0);
    ASSERT_EQ(store.deleteValue("big"), 0);
    big->strValueInit = half;
    // This add again needs all but 8 KiB of the budget, so it passes only if both deletes gave
    // their bytes back. "more" alone would still take 32 KiB.
    EXPECT_EQ(store.addValue("big", big), 0) << "the deletes made room";
}

TEST_F(VariableTest, SetChangesTheCurrentValueOnlyAndInitChangesEverything) {
    auto n = record(1);
    n->doubleValueInit = 1.0;
    n->persistent = false;
    n->desc = "old";
    ASSERT_EQ(store.addValue("n", n), 0);
    // Taken before the changes, so the checks below look through a pointer obtained earlier. A
    // store that swapped in a new record would leave this one at its old values.
    const std::shared_ptr<Data> held = store.findValue("n");

    auto value = record(1);
    value->doubleValue = 5.0;
    value->persistent = true;
    value->desc = "ignored";
    // value carries another "persistent" and another description as well, to show that setValue
    // takes over the current value and nothing else.
    ASSERT_EQ(store.setValue("n", value), 0);
    EXPECT_EQ(held->doubleValue, 5.0);  // the stored record itself changes
    EXPECT_EQ(held->doubleValueInit, 1.0);
    EXPECT_FALSE(held->persistent);
    EXPECT_EQ(held->desc, "old");

    auto init = record(1);
    init->doubleValueInit = 3.0;
    // The 99 must not show up anywhere: setValueInit copies the initial value into the current one
    // too, so both end at 3.
    init->doubleValue = 99.0;  // not read
    init->persistent = true;
    init->desc = "new";
    ASSERT_EQ(store.setValueInit("n", init), 0);
    EXPECT_EQ(held->doubleValue, 3.0);
    EXPECT_EQ(held->doubleValueInit, 3.0);
    EXPECT_TRUE(held->persistent);
    EXPECT_EQ(held->desc, "new");
}

TEST_F(VariableTest, RepeatedNamesAreKeptAndTheFirstIsTheOneActedOn) {
    fstest::parseInto(store, R"({"values":[{"name":"a","type":1,"valueInit":1},{"name":"b","type":1,"valueInit":2},
                                            {"name":"a","type":1,"valueInit":3},{"name":"c","type":1}]})");
    // None of these elements is persistent, so a lookup gives the initial value: 1 for the first
    // "a" and 3 for the second.
    EXPECT_EQ(store.findValue("a")->doubleValue, 1.0);
    ASSERT_EQ(store.deleteValue("b"), 0);
    // Deleting a repeated name removes one element, the first. Of a, b, a, c the two deletes leave
    // a, c in file order, and the next lookup of "a" finds the element that was hidden before.
    ASSERT_EQ(store.deleteValue("a"), 0);
    std::vector<std::string> names;
    for (const auto& e : store.getValueList()) names.push_back(e.first);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(store.findValue("a")->doubleValue, 3.0);
    std::string text;
    // This overload fills in text and returns a status, unlike the one without arguments, which
    // gives the list itself. The text is the same document toString() builds.
    EXPECT_EQ(store.getValueList(text), 0);
    EXPECT_EQ(text, store.toString());
}

TEST_F(VariableTest, AppendAndCopyWorkUnderTheStoresLock) {
    ASSERT_EQ(store.addValue("g_t", record(3)), 0);
    // The last argument is the most entries the list may hold. With a bound of 2, the two appends
    // fill the list and the third is refused.
    EXPECT_TRUE(store.appendNumber("g_t", 0.5, 2));
    EXPECT_TRUE(store.appendNumber("g_t", 1.25, 2));
    // A list at its bound takes no more.
    EXPECT_FALSE(store.appendNumber("g_t", 2.0, 2));
    EXPECT_FALSE(store.appendNumber("missing", 1.0, 2));
    Data copy;
    // Copies into a Data the caller owns, so it can be read afterwards without touching the stored
    // record. The false further down is how a missing name is told.
    ASSERT_TRUE(store.copyValue("g_t", copy));
    EXPECT_EQ(copy.listValue, (std::vector<double>{0.5, 1.25}));
    EXPECT_FALSE(store.copyValue("missing", copy));
    // A number without a JSON form keeps the document readable.
    store.findValue("g_t")->listValue.push_back(1.0 / 0.0);
    rapidjson::Document doc;
    doc.Parse(store.toString().c_str());
    EXPECT_FALSE(doc.HasParseError());
}

TEST_F(VariableTest, PluginDomainsAreCreatedOnDemandWrittenInNameOrderAndDeleted) {
    PluginVariable plugins;
    EXPECT_EQ(plugins.toString(), R"({"variable_domain":[]})");
    // An empty name gives no store and, as the next check shows, creates no domain either.
    EXPECT_EQ(plugins.getVariable(""), nullptr);
    EXPECT_EQ(plugins.toString(), R"({"variable_domain":[]})");

    const std::shared_ptr<Variable> zeta = plugins.getVariable("zeta");
    ASSERT_NE(zeta, nullptr);
    // The second request gives the same store, not a copy, so what is added through one pointer is
    // seen through the other.
    EXPECT_EQ(plugins.getVariable("zeta"), zeta);
    EXPECT_EQ(plugins.createVariableDomain("alpha"), 0);
    // Unlike getVariable, an explicit create refuses a domain that exists. It returns -1 and
    // leaves no error record, as the exact code list at the end of the test shows.
    EXPECT_EQ(plugins.createVariableDomain("alpha"), -1);
    auto n = record(1);
    n->doubleValueInit = 4.0;
    ASSERT_EQ(zeta->addValue("speed", n), 0);
    const std::string text = plugins.toString();
    // "alpha" comes first although "zeta" was created first. Each domain wraps a whole store
    // document, hence "values" inside "values".
    EXPECT_EQ(text, R"({"variable_domain":[{"domain":"alpha","values":{"values":[]}},)"
                    R"({"domain":"zeta","values":{"values":[{"name":"speed","type":1,"persistent":false,)"
                    R"("value":4.0,"valueInit":4.0,"desc":""}]}}]})");
    std::string listed;
    EXPECT_EQ(plugins.getValueList(listed), 0);
    EXPECT_EQ(listed, text);

    PluginVariable loaded;
    fstest::parseInto(loaded, text.c_str());
    EXPECT_EQ(loaded.toString(), text);

    EXPECT_EQ(plugins.deleteDomain("zeta"), 0);
    EXPECT_EQ(plugins.deleteDomain("zeta"), -1);
    EXPECT_EQ(zeta->findValue("speed")->doubleValue, 4.0);  // a held store lives on
    // After the delete, getVariable makes a new empty "zeta". The store held in the local pointer
    // is no longer connected to it.
    EXPECT_EQ(plugins.getVariable("zeta")->findValue("speed"), nullptr);

    fstest::parseInto(loaded, "{}");
    EXPECT_EQ(loaded.toString(), R"({"variable_domain":[]})");
    rapidjson::Document broken;
    broken.Parse(R"({"variable_domain":[{"domain":"a","values":{"values":[]}},{"values":{}},{"domain":"c"}]})");
    EXPECT_THROW(loaded.fromDom(broken), RCRunException);
    // Loading stops at the element without "domain": "a" stays, and "c" is not reached.
    EXPECT_EQ(loaded.toString(), R"({"variable_domain":[{"domain":"a","values":{"values":[]}}]})");
    EXPECT_EQ(drainedCodes(), (std::vector<std::uint32_t>{0x00010904}));
}

TEST_F(VariableTest, PluginDocumentLoadsDomainByDomainAndStopsAtTheFirstBrokenOne) {
    const char* const kSpeedA = R"({"name":"a","type":1,"persistent":true,"value":1.0,"valueInit":1.0,"desc":""})";
    const char* const kSpeedB = R"({"name":"b","type":1,"persistent":true,"value":2.0,"valueInit":2.0,"desc":""})";
    // Builds the exact text toString() gives for one domain, so the same helper serves input and
    // expectation: domain("w", "") is {"domain":"w","values":{"values":[]}}.
    const auto domain = [](const std::string& name, const std::string& values) {
        return R"({"domain":")" + name + R"(","values":{"values":[)" + values + "]}}";
    };
    const auto document = [](const std::string& elements) {
        return R"({"variable_domain":[)" + elements + "]}";
    };
    struct PluginLoadCase {
        const char* what;
        std::string input;
        std::string written;  // the document after the load
        // 2308 is 0x904, the low half of the code 0x00010904. A nameless domain raises one record;
        // a broken variable raises two, because the store's load fails first and the document's
        // load fails because of it.
        std::size_t errors;   // 2308 records raised (the store's own, then the document's)
    };
    const PluginLoadCase cases[] = {
        {"no variable_domain", "{}", document(""), 0},
        {"empty array", document(""), document(""), 0},
        {"element without values", document(R"({"domain":"w"})"), document(domain("w", "")), 0},
        {"written in name order", document(domain("b", "") + "," + domain("a", kSpeedA)),
         document(domain("a", kSpeedA) + "," + domain("b", "")), 0},
        {"a repeated domain keeps the later element",
         document(domain("w", kSpeedA) + "," + domain("w", kSpeedB)), document(domain("w", kSpeedB)), 0},
        {"domain not a string", document(domain("a", kSpeedA) + R"(,{"domain":5},)" + domain("c", "")),
         document(domain("a", kSpeedA)), 1},
        // An empty name names no store: refused like a missing one.
        {"empty domain name", document(domain("a", "") + R"(,{"domain":""},)" + domain("c", "")),
         document(domain("a", "")), 1},
        // The store keeps what it read before its broken variable, as a
        // project's own store does; the domains after it are not read.
        {"broken variable", document(domain("a", "") + "," + domain("b", std::string(kSpeedB) + R"(,{"type":1})") +
                                     "," + domain("c", "")),
         document(domain("a", "") + "," + domain("b", kSpeedB)), 2},
    };
    for (const PluginLoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        PluginVariable plugins;
        // The name appears in none of the expected texts, so a load that merged into the old
        // domains would fail even for an empty document.
        plugins.getVariable("stale");  // every load replaces what was there
        rapidjson::Document doc;
        doc.Parse(c.input.c_str());
        ASSERT_FALSE(doc.HasParseError()) << c.input;
        // The number of records also decides about the exception: a load that raises any must
        // throw, and one that raises none must not.
        if (c.errors == 0) {
            EXPECT_NO_THROW(plugins.fromDom(doc));
        } else {
            EXPECT_THROW(plugins.fromDom(doc), RCRunException);
        }
        EXPECT_EQ(plugins.toString(), c.written);
        // The parentheses matter: they build c.errors copies of the code, while braces would build
        // a list of the two numbers. With zero errors the expected list is empty.
        EXPECT_EQ(drainedCodes(), std::vector<std::uint32_t>(c.errors, 0x00010904));
    }
}

TEST(VariableNameTest, NamesResolveToTheProjectsStoreOrAPluginDomain) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    // The FileSystem instance is shared by the process, so a "weld" left by another test is
    // removed first and this test's own at the end. The lookups below therefore have to create the
    // domain.
    fs->getPluginVariable()->deleteDomain("weld");
    struct Case {
        const char* name;
        const char* store;  // "project", a domain, or "" for none
        const char* inner;
    };
    // The name splits at its first dot, and a second dot ends the inner name: "weld.speed.max"
    // gives "weld" and "speed". With nothing after the first dot there is no split, so "count."
    // stays whole and goes to the project's store.
    const Case cases[] = {
        {"count", "project", "count"},
        {"count.", "project", "count."},
        {"weld.speed", "weld", "speed"},
        {"weld.speed.max", "weld", "speed"},
        {"weld..x", "weld", ""},
        {".speed", "", "speed"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a value no case expects, so the check also proves that inner is written when
        // no store is found: ".speed" gives no store but still "speed".
        std::string inner = "stale";
        const std::shared_ptr<Variable> store = getVariablePtr(c.name, inner);
        EXPECT_EQ(inner, c.inner);
        // A std::string, because comparing the const char* with "project" would compare addresses
        // and not texts.
        const std::string want = c.store;
        if (want.empty()) {
            EXPECT_EQ(store, nullptr);
        } else if (want == "project") {
            EXPECT_EQ(store, fs->getVariable());
        } else {
            // getVariable would create a missing domain here, but the pointers match only if the
            // resolution above had already returned that domain's registered store.
            EXPECT_EQ(store, fs->getPluginVariable()->getVariable(want));
        }
    }
    fs->getPluginVariable()->deleteDomain("weld");
}

}  // namespace
}  // namespace rc::control
