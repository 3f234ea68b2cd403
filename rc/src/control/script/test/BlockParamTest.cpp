/*
 * Checks the two lowest layers of the block translator: how a JSON value becomes a ScriptParam
 * with a kind and a Lua text, and how luatext escapes texts and decides which strings may stand as
 * code. paramOf() parses a JSON text, names the parameter and lets readJson() choose the kind;
 * toString() and doubleQuotesWrap() then print it. The tests are tables of inputs and expected
 * outputs and need no files, block tree or Lua state. Text inside a literal is kept and escaped,
 * while a name to be written as code is replaced by luatext::kRefusedName when it is no Lua name.
 */
#include "control/script/block/ScriptParam.h"

#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "control/script/block/LuaText.h"

namespace {

using rc::control::ScriptParam;
namespace luatext = rc::control::luatext;

// A parameter named `name` read from the JSON text `json`.
std::shared_ptr<ScriptParam> paramOf(const std::string& json, const std::string& name = "p") {
    // The document is local, so the tests print the parameter after the JSON tree is gone. A
    // parameter that kept a pointer into the tree would be read dangling there.
    rapidjson::Document document;
    document.Parse(json.c_str());
    EXPECT_FALSE(document.HasParseError()) << json;
    auto param = std::make_shared<ScriptParam>();
    // The name takes part in the printing: the same value g_x prints as a bare g_x under "res" or
    // "result", where it is assigned to, and as get_value("g_x") under "pose", where it is read.
    param->name = name;
    param->readJson(document);
    return param;
}

struct PrintCase {
    const char* label;
    const char* json;
    const char* name;
    std::int32_t kind;
    const char* printed;
};

// A mixed list takes its kind from its last number or string and drops elements of the other kind:
// [1, "a"] prints {"a"}, ["a", 1] prints {1.000000}. Integers outside 32 bits have no kind and
// print nil, yet 18446744073709551616 is past 64 bits, arrives from the parser as a real and is
// printed in full.
TEST(BlockParam, PrintsEachKindOfValueAsLuaText) {
    // The table below stores c_str() of this string, so it has to stay alive and unchanged until
    // the loop has finished.
    const std::string refused = luatext::kRefusedName;
    const PrintCase cases[] = {
        {"integer", "3", "p", ScriptParam::ParamInt, "3"},
        {"real with zero fraction", "3.0", "p", ScriptParam::ParamDouble, "3.000000"},
        {"negative real", "-0.25", "p", ScriptParam::ParamDouble, "-0.250000"},
        {"real below six decimals", "0.0000001", "p", ScriptParam::ParamDouble, "0.000000"},
        {"largest 32-bit", "2147483647", "p", ScriptParam::ParamInt, "2147483647"},
        {"smallest 32-bit", "-2147483648", "p", ScriptParam::ParamInt, "-2147483648"},
        {"beyond 32 bits", "2147483648", "p", ScriptParam::ParamNone, "nil"},
        {"beyond 64 bits", "18446744073709551616", "p", ScriptParam::ParamDouble, "18446744073709551616.000000"},
        {"true", "true", "p", ScriptParam::ParamBool, "true"},
        {"false", "false", "p", ScriptParam::ParamBool, "false"},
        {"null", "null", "p", ScriptParam::ParamNone, "nil"},
        {"string unchanged", R"("a + b")", "p", ScriptParam::ParamString, "a + b"},
        {"empty array", "[]", "p", ScriptParam::ParamDoubleList, "{}"},
        {"number list", "[1, 2.5]", "p", ScriptParam::ParamDoubleList, "{1.000000,2.500000}"},
        {"table", "[[1, 2], [3]]", "p", ScriptParam::ParamDoubleTable, "{{1.000000,2.000000},{3.000000}}"},
        {"table with empty row", "[[1], []]", "p", ScriptParam::ParamDoubleTable, "{{1.000000},{}}"},
        {"string list", R"(["a", "b"])", "p", ScriptParam::ParamStringList, R"({"a","b"})"},
        {"mixed, string last", R"([1, "a"])", "p", ScriptParam::ParamStringList, R"({"a"})"},
        {"mixed, number last", R"(["a", 1])", "p", ScriptParam::ParamDoubleList, "{1.000000}"},
        {"no number, array or string", "[true, null]", "p", ScriptParam::ParamDoubleList, "{}"},
        {"variable with index", R"({"val": "x", "index": 3})", "p", ScriptParam::ParamLocalVar, "x[3]"},
        {"variable, negative index", R"({"val": "x", "index": -1})", "p", ScriptParam::ParamLocalVar, "x"},
        {"variable, index variable", R"({"val": "x", "index": "i"})", "p", ScriptParam::ParamLocalVar, "x[i]"},
        {"variable, global index", R"({"val": "x", "index": "g_i"})", "p", ScriptParam::ParamLocalVar,
         R"(x[get_value("g_i")])"},
        {"global read", R"({"val": "g_x"})", "pose", ScriptParam::ParamGlobalVar, R"(get_value("g_x"))"},
        {"global as result", R"({"val": "g_x"})", "res", ScriptParam::ParamGlobalVar, "g_x"},
        {"global as result (longer name)", R"({"val": "g_x"})", "result", ScriptParam::ParamGlobalVar, "g_x"},
        {"global read with index", R"({"val": "g_x", "index": 2})", "pose", ScriptParam::ParamGlobalVar,
         R"(get_value("g_x")[2])"},
        {"empty val", R"({"val": ""})", "p", ScriptParam::ParamNone, "nil"},
        {"numeric val", R"({"val": 5})", "p", ScriptParam::ParamNone, "nil"},
        {"index only", R"({"index": 1})", "p", ScriptParam::ParamNone, "nil"},
        {"val list", R"({"val": [1, "a", 2]})", "p", ScriptParam::ParamDoubleList, "{1.000000,2.000000}"},
        // Texts inside literals are escaped; names written as code must be
        // Lua names.
        {"string list escaped", R"(["a\"b", "c\nd\\"])", "p", ScriptParam::ParamStringList,
         R"({"a\"b","c\nd\\"})"},
        {"global name escaped", R"({"val": "g_a\")\nx(\""})", "pose", ScriptParam::ParamGlobalVar,
         R"(get_value("g_a\")\nx(\""))"},
        {"global index escaped", R"({"val": "x", "index": "g_\"i"})", "p", ScriptParam::ParamLocalVar,
         R"(x[get_value("g_\"i")])"},
        {"variable not a name", R"({"val": "x) injected("})", "p", ScriptParam::ParamLocalVar, refused.c_str()},
        {"variable is a keyword", R"({"val": "end"})", "p", ScriptParam::ParamLocalVar, refused.c_str()},
        {"index not a name", R"({"val": "x", "index": "i]..y[1"})", "p", ScriptParam::ParamLocalVar,
         refused.c_str()},
        {"global result not a name", R"({"val": "g_x y"})", "res", ScriptParam::ParamGlobalVar, refused.c_str()},
    };
    for (const auto& c : cases) {
        const auto param = paramOf(c.json, c.name);
        EXPECT_EQ(param->type, c.kind) << c.label;
        EXPECT_EQ(param->toString(), c.printed) << c.label;
        // Printing leaves the parameter unchanged.
        EXPECT_EQ(param->toString(), c.printed) << c.label << " (second print)";
    }
}

TEST(BlockParam, QuotesOnlyStringsForStringArguments) {
    EXPECT_EQ(rc::control::doubleQuotesWrap(paramOf(R"("abc")")), R"("abc")");
    EXPECT_EQ(rc::control::doubleQuotesWrap(paramOf("5")), "5");
    EXPECT_EQ(rc::control::doubleQuotesWrap(std::make_shared<rc::control::NoneScriptParam>()), "nil");
    // A null pointer and a parameter without a value differ: the first gives an empty text, the
    // second the word nil, which still fills its place in an argument list.
    EXPECT_EQ(rc::control::doubleQuotesWrap(nullptr), "");
    EXPECT_EQ(rc::control::doubleQuotesWrap(paramOf(R"({"val": "g_t"})", "tcp")), R"(get_value("g_t"))");
    // A quote or line end cannot close the literal.
    EXPECT_EQ(rc::control::doubleQuotesWrap(paramOf(R"("a\"b\r\n")")), R"("a\"b\r\n")");
    EXPECT_EQ(rc::control::vectorToString({}), "{}");
    EXPECT_EQ(rc::control::vectorToString({-1, 0.5}), "{-1.000000,0.500000}");
}

TEST(BlockParam, EscapesEveryByteThatCouldEndOrBendALiteral) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain text 123", "plain text 123"},
        {"back\\slash", "back\\\\slash"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"line\nfeed\rreturn", "line\\nfeed\\rreturn"},
        {"tab\t", "tab\\009"},
        // Three digits always: the digit after it stays a digit.
        {std::string("\x01") + "2", "\\0012"},
        {std::string("nul\0end", 7), "nul\\000end"},
        {"del\x7f", "del\\127"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    // quote() must be exactly escape() between two double quotes, so one expected text serves
    // both. The control bytes come out as three decimal digits: 0x7f is 127 and gives \127, a tab
    // is 9 and gives \009.
    for (const auto& c : cases) {
        EXPECT_EQ(luatext::escape(c.text), c.escaped) << c.text;
        EXPECT_EQ(luatext::quote(c.text), "\"" + c.escaped + "\"") << c.text;
    }
    // A Lua line comment ends at the line end, so comment() turns the line feed and the carriage
    // return into one blank apiece instead of escaping them.
    EXPECT_EQ(luatext::comment("a\nb\rc"), "a b c");
}

// A target is a name, or a name with a single index that is a number or itself a name. So "x[i]"
// is a target but no name, "x[end]" fails because its index is a reserved word, and "x[i+1]" fails
// because an expression is no index here.
TEST(BlockParam, AcceptsOnlyLuaNamesAndIndexedTargets) {
    struct Case {
        const char* text;
        bool name;
        bool target;
    };
    const Case cases[] = {
        {"x", true, true},          {"_a1", true, true},      {"g_x", true, true},
        {"", false, false},         {"1a", false, false},     {"end", false, false},
        {"nil", false, false},      {"a.b", false, false},    {"a b", false, false},
        {"\xc3\xa9", false, false}, {"x[1]", false, true},    {"x[i]", false, true},
        {"x[]", false, false},      {"x[1]]", false, false},  {"x[1];y", false, false},
        {"x[i+1]", false, false},   {"x[end]", false, false}, {"[1]", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(luatext::isName(c.text), c.name) << c.text;
        EXPECT_EQ(luatext::isTarget(c.text), c.target) << c.text;
    }
}

}  // namespace
