// The script forms of the property values: what each type pushes onto a Lua
// state, what it accepts back and what it refuses with which argument error.
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "PropertyJson.h"

namespace {

using namespace v::common;
using brix::test::as;
using brix::test::parser;
using brix::test::toJson;
using LuaVector2 = Vector<double, 2>;
using LuaVector3 = Vector<double, 3>;
using LuaVector4 = Vector<double, 4>;

// The six record type names a script sees as userdata.
const char* const kLuaRecordNames[] = {"Vector2D", "Vector3D", "Vector4D", "Pose2D", "Pose3D", "RPY"};

// Describes a script value in one line: numbers with their subtype, strings
// quoted, userdata by the record name whose registered metatable it carries,
// tables as their elements 1..#t (and a complaint about any other key).
const char* const kLuaDescribe = R"(
local names = {"Vector2D", "Vector3D", "Vector4D", "Pose2D", "Pose3D", "RPY"}
local registry = debug.getregistry()
local function describe(x)
  local t = type(x)
  if t == "number" then return math.type(x) .. ":" .. tostring(x) end
  if t == "string" then return string.format("%q", x) end
  if t == "boolean" then return tostring(x) end
  if t == "userdata" then
    local mt = getmetatable(x)
    if mt == nil then return "userdata" end
    for _, name in ipairs(names) do
      if registry[name] == mt then return name end
    end
    return "userdata?"
  end
  if t == "table" then
    local parts, count = {}, 0
    for _ in pairs(x) do count = count + 1 end
    for i = 1, #x do parts[i] = describe(x[i]) end
    if count ~= #x then return "table with other keys" end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return t
end
return describe
)";

// What a conversion from the script gave: the property, or the message of
// the error the script saw; and whether the stack was as before.
struct LuaRead {
    // Stays null when the conversion raised an error, and also when the parser itself returned
    // null without one.
    std::shared_ptr<PropertyBase> property;
    std::string error;
    bool stackKept = true;
};

// One conversion's request and answer. It lives in readFromScript's frame and reaches the callback
// as a bare pointer, so the callback may run only while that frame exists.
struct LuaReadCall {
    std::string type;
    LuaRead result;
};

// Called from the script with (value, pad): reads the value by a relative
// index, so that elements pushed on top must not move what it reads.
int luaReadCallback(lua_State* L) {
    // The pointer was bound as the closure's only upvalue, which keeps it out of the script's
    // arguments.
    auto* call = static_cast<LuaReadCall*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int top = lua_gettop(L);
    // With the pad on top at -1, the value stands at -2. A list parser that pushes an element
    // moves everything one place down, so it has to fix the index before it pushes. A raised error
    // leaves this function here, and the lines below are skipped.
    call->result.property = parser(call->type)->fromLuaMemory(L, -2);
    call->result.stackKept = lua_gettop(L) == top;
    return 0;
}

// block(name, size): a zeroed userdata of that size under the registry's
// metatable of that name, as other code could make one.
int luaBlock(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const auto size = static_cast<std::size_t>(luaL_checkinteger(L, 2));
    // New userdata memory holds arbitrary bytes, so it is cleared to give the cases known field
    // values. The block itself stays on the stack for the calls below.
    std::memset(lua_newuserdata(L, size), 0, size);
    // Pushes nil when no metatable of that name is registered, and setting nil leaves the block
    // without one. The test without registered metatables relies on this.
    luaL_getmetatable(L, name);
    lua_setmetatable(L, -2);
    return 1;
}

// Gives each test a Lua state of its own with the globals "describe" and "block", so metatables
// registered or globals set in one test are gone in the next. The helpers push a property into the
// script, run a chunk, and convert a script value back; they leave the stack as they found it.
class ValueTypeLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        brix::test::registerPropertyTypesOnce();
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, "block", luaBlock);
        // The chunk returns the describing function, which lua_setglobal then pops. The stack is
        // therefore empty when a test begins, and the last test compares against 0 on that ground.
        ASSERT_EQ(luaL_dostring(L, kLuaDescribe), LUA_OK);
        lua_setglobal(L, "describe");
    }
    void TearDown() override { lua_close(L); }

    // The system registers no record metatables; a script host may.
    void registerRecordMetatables() {
        for (const char* name : kLuaRecordNames) {
            // Pushes the table whether it was created now or existed before, so the single pop
            // below is right in both cases.
            luaL_newmetatable(L, name);
            lua_pop(L, 1);
        }
    }

    // Pushes the property's value and makes it the global "v".
    int pushAsGlobal(const std::shared_ptr<PropertyBase>& property) {
        const int top = lua_gettop(L);
        const int pushed = parser(traitTypeName(property->getType()))->toLuaMemory(L, property);
        // The count a parser returns must be the number of values it really pushed, because a
        // script function hands that count on to Lua as its number of results.
        EXPECT_EQ(lua_gettop(L), top + pushed);
        if (pushed == 1) {
            lua_setglobal(L, "v");
        } else {
            // Clears whatever may have been pushed. The global "v" keeps its earlier value then,
            // so callers check the returned count before they use it.
            lua_settop(L, top);
        }
        return pushed;
    }

    // Runs a chunk that must return a value, since one is popped afterwards without a check.
    // Strings and numbers come back as text, other values as "?", and a failure as its message
    // behind "error: ". The text ends at a zero byte; the describing function's %q writes such a
    // byte as \0, which keeps its results whole.
    std::string run(const std::string& chunk) {
        if (luaL_dostring(L, chunk.c_str()) != LUA_OK) {
            // Copied before the pop, because Lua may free the string once it is off the stack.
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + error;
        }
        std::string out = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
        lua_pop(L, 1);
        return out;
    }

    std::string describePushed(const std::shared_ptr<PropertyBase>& property) {
        if (pushAsGlobal(property) != 1) return "nothing";
        return run("return describe(v)");
    }

    // Evaluates the expression in the script and converts its value inside a
    // protected call, as a script function would.
    LuaRead readFromScript(const std::string& type, const std::string& expression) {
        // A fresh record for each call, to which the global "convert" is bound anew below. A
        // raised error leaves the record with a null property, which is how the caller tells
        // refusal from success.
        LuaReadCall call{type, {}};
        lua_pushlightuserdata(L, &call);
        lua_pushcclosure(L, luaReadCallback, 1);
        // The global's name matters: Lua puts it into the argument errors, and the expected texts
        // contain "bad argument #1 to 'convert'".
        lua_setglobal(L, "convert");
        // The extra 'pad' argument puts the value below the top of the stack. The chunk returns
        // 'ok' only if the conversion came back, so any other text is the error.
        const std::string outcome = run("convert(" + expression + ", 'pad') return 'ok'");
        if (outcome != "ok") call.result.error = outcome;
        return call.result;
    }

    // The value as its JSON form writes it, for comparing two properties.
    static std::string valueText(const std::shared_ptr<PropertyBase>& property) {
        const std::string json = toJson(property);
        const auto at = json.find("\"value\":");
        // Skips the 8 characters of "value": and drops the object's closing brace, 9 in all. For
        // {"type":"Int","value":3} the key is at 14 and the size is 24, so one character from 22
        // on is taken: 3. This holds while "value" is the last member, that is, while the property
        // has no meta entries.
        return at == std::string::npos ? json : json.substr(at + 8, json.size() - at - 9);
    }

    template <typename T>
    static std::shared_ptr<Property<T>> make(const T& value) {
        // Name and description are not empty here, so they can be told from those of a property
        // read from the script, which are.
        return std::make_shared<Property<T>>("p", "d", value);
    }

    lua_State* L = nullptr;
};

TEST_F(ValueTypeLuaTest, EachTypeReachesTheScriptInItsForm) {
    registerRecordMetatables();
    struct LuaPushCase {
        std::shared_ptr<PropertyBase> property;
        const char* described;
    };
    // Doubles must arrive as Lua floats even when whole (7 as 7.0) and ints as integers. Strings
    // with a zero byte are built with their length, 10 for "whole\0here", since a plain literal
    // would end at the zero. The smallest int is written as a difference because 2147483648 does
    // not fit an int. The two container types push nothing.
    const LuaPushCase cases[] = {
        {make<std::string>(std::string("whole\0here", 10)), R"("whole\0here")"},
        {make<std::vector<std::string>>({"a", std::string("b\0c", 3), ""}), R"({"a","b\0c",""})"},
        {make<double>(7), "float:7.0"},
        {make<std::vector<double>>({1, 2}), "{float:1.0,float:2.0}"},
        {make<int>(7), "integer:7"},
        {make<int>(-2147483647 - 1), "integer:-2147483648"},
        {make<std::vector<int>>({1, 2}), "{integer:1,integer:2}"},
        {make<std::vector<int>>({}), "{}"},
        {make<bool>(true), "true"},
        {make<std::vector<bool>>({false, true}), "{false,true}"},
        {make<LuaVector2>({1, 2}), "Vector2D"},
        {make<LuaVector3>({1, 2, 3}), "Vector3D"},
        {make<LuaVector4>({1, 2, 3, 4}), "Vector4D"},
        {make<Pose2D>({1, 2, 3}), "Pose2D"},
        {make<Pose3D>({1, 2, 3, 4, 5, 6, 7, 8}), "Pose3D"},
        {make<RPY>({1, 2, 3, 4, 5}), "RPY"},
        {make<std::vector<LuaVector2>>({{1, 2}}), "{Vector2D}"},
        {make<std::vector<LuaVector3>>({{1, 2, 3}, {}}), "{Vector3D,Vector3D}"},
        {make<std::vector<LuaVector4>>({}), "{}"},
        {make<std::vector<Pose2D>>({{}, {}, {}}), "{Pose2D,Pose2D,Pose2D}"},
        {make<std::vector<Pose3D>>({{}, {}}), "{Pose3D,Pose3D}"},
        {make<PropertyMap>(PropertyMap()), "nothing"},
        {make<PropertyList>(PropertyList()), "nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describePushed(c.property), c.described) << traitTypeName(c.property->getType());
    }
}

TEST_F(ValueTypeLuaTest, ARecordBlockHoldsTheWholeRecord) {
    registerRecordMetatables();
    const Pose3D pose{1.5, -2, 3, 0.1, 0.2, 0.3, 7, 8};
    ASSERT_EQ(parser("Pose3D")->toLuaMemory(L, make<Pose3D>(pose)), 1);
    // The block has the size of the C++ record, so the two integers behind the six coordinates
    // travel with it although the JSON form leaves them out.
    ASSERT_EQ(lua_rawlen(L, -1), sizeof(Pose3D));
    // The userdata's memory is read directly as the record. The pointer holds only while Lua keeps
    // the block, hence the pop after the last check.
    const auto* block = static_cast<const Pose3D*>(lua_touserdata(L, -1));
    EXPECT_EQ(block->x, 1.5);
    EXPECT_EQ(block->y, -2.0);
    EXPECT_EQ(block->rz, 0.3);
    EXPECT_EQ(block->type, 7);
    EXPECT_EQ(block->r_type, 8);
    lua_pop(L, 1);

    // The 0 for r_type differs from the 1 of a default RPY, so it shows that the field was copied.
    ASSERT_EQ(parser("RPY")->toLuaMemory(L, make<RPY>({0.5, 0.25, -1, 2, 0})), 1);
    const auto* rpy = static_cast<const RPY*>(lua_touserdata(L, -1));
    EXPECT_EQ(rpy->x, 0.5);
    EXPECT_EQ(rpy->z, -1.0);
    EXPECT_EQ(rpy->type, 2);
    EXPECT_EQ(rpy->r_type, 0);
    lua_pop(L, 1);
}

TEST_F(ValueTypeLuaTest, ScriptValuesAreCheckedExactlyAndConverted) {
    registerRecordMetatables();
    ASSERT_EQ(pushAsGlobal(make<Pose3D>({1, 2, 3, 4, 5, 6})), 1);
    // Each push overwrites "v", so the value is given a name of its own before the next one.
    lua_getglobal(L, "v");
    lua_setglobal(L, "pose");
    ASSERT_EQ(pushAsGlobal(make<std::vector<Pose3D>>({{1, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0}})), 1);
    lua_getglobal(L, "v");
    lua_setglobal(L, "poses");
    ASSERT_EQ(pushAsGlobal(make<Pose2D>({1, 2, 3})), 1);
    lua_getglobal(L, "v");
    lua_setglobal(L, "flat");

    struct LuaReadCase {
        const char* type;
        const char* expression;
        const char* expected;  // the JSON value text, or a part of the error
    };
    // No coercion takes place: '5' is not a number and 5 is not a string, though 3.0 passes as the
    // int 3. 2^32 + 5 has 5 in its low 32 bits, so a plain narrowing would turn it into 5
    // unnoticed. A list's length honours __len, with a negative one giving an empty list, while
    // elements are read past __index. Records are known by their metatable, so a Vector2D block of
    // 24 bytes is no Vector3D, and then by size: 8 bytes are too few for a Pose3D.
    const LuaReadCase cases[] = {
        {"Int", "3", "3"},
        {"Int", "3.0", "3"},
        {"Int", "-2147483648", "-2147483648"},
        {"Int", "2147483647", "2147483647"},
        {"Int", "2.5", "bad argument #1 to 'convert' (number has no integer representation)"},
        {"Int", "2^32 + 5", "bad argument #1 to 'convert' (number out of the 32-bit integer range)"},
        {"Int", "2147483648", "number out of the 32-bit integer range"},
        {"Int", "-2147483649", "number out of the 32-bit integer range"},
        {"Int", "1/0", "number has no integer representation"},
        {"Int", "'5'", "bad argument #1 to 'convert' (number expected, got string)"},
        {"Int", "nil", "number expected, got nil"},
        {"Double", "3", "3.0"},
        {"Double", "-2.5", "-2.5"},
        {"Double", "'3'", "number expected, got string"},
        {"String", "'a\\0b'", R"("a\u0000b")"},
        {"String", "''", R"("")"},
        {"String", "5", "string expected, got number"},
        {"Bool", "true", "true"},
        {"Bool", "false", "false"},
        {"Bool", "nil", "boolean expected, got nil"},
        {"Bool", "0", "boolean expected, got number"},
        {"StringList", "{'x', 'y\\0z'}", R"(["x","y\u0000z"])"},
        {"StringList", "{'x', 2}", "string expected at element 2, got number"},
        {"StringList", "'x'", "table expected, got string"},
        {"DoubleList", "{1, 2.5}", "[1.0,2.5]"},
        {"DoubleList", "{1, '2'}", "number expected at element 2, got string"},
        {"IntList", "{1, 2.0, -3}", "[1,2,-3]"},
        {"IntList", "{1, 2.5}", "number has no integer representation at element 2"},
        {"IntList", "{}", "[]"},
        {"IntList", "{1, 2, x = 5, [10] = 9}", "[1,2]"},
        {"IntList", "setmetatable({1, 2, 3}, {__len = function() return 2 end})", "[1,2]"},
        {"IntList", "setmetatable({1, 2}, {__len = function() return 3 end})", "number expected at element 3, got nil"},
        {"IntList", "setmetatable({1, 2}, {__len = function() return -1 end})", "[]"},
        {"IntList", "setmetatable({}, {__len = function() return 1.5 end})", "object length is not an integer"},
        {"IntList", "setmetatable({}, {__index = function() return 1 end, __len = function() return 1 end})",
         "number expected at element 1, got nil"},
        {"BoolList", "{true, false}", "[true,false]"},
        {"BoolList", "{true, 1}", "boolean expected at element 2, got number"},
        {"Pose3D", "pose", R"({"x":1.0,"y":2.0,"z":3.0,"rx":4.0,"ry":5.0,"rz":6.0})"},
        {"Pose3D", "flat", "Pose3D expected, got userdata"},
        {"Pose3D", "{}", "Pose3D expected, got table"},
        {"Pose3D", "block('Pose3D', 8)", "Pose3D userdata too small"},
        {"Pose2D", "flat", R"({"x":1.0,"y":2.0,"theta":3.0})"},
        {"Vector2D", "block('Vector2D', 16)", R"({"x":0.0,"y":0.0})"},
        {"Vector3D", "block('Vector2D', 24)", "Vector3D expected, got userdata"},
        {"RPY", "block('RPY', 32)", R"({"type":0,"r_type":0,"x":0.0,"y":0.0,"z":0.0})"},
        {"Pose3DList", "poses",
         R"([{"x":1.0,"y":0.0,"z":0.0,"rx":0.0,"ry":0.0,"rz":0.0},{"x":0.0,"y":2.0,"z":0.0,"rx":0.0,"ry":0.0,"rz":0.0}])"},
        {"Pose3DList", "{}", "[]"},
        {"Pose3DList", "{pose, flat}", "Pose3D expected at element 2, got userdata"},
        {"Pose3DList", "pose", "table expected, got userdata"},
        {"Pose2DList", "{flat}", R"([{"x":1.0,"y":2.0,"theta":3.0}])"},
        {"Vector4DList", "{block('Vector4D', 32)}", R"([{"x":0.0,"y":0.0,"z":0.0,"d":0.0}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.expression);
        const LuaRead read = readFromScript(c.type, c.expression);
        // The outcome picks the branch: expected is compared whole with the JSON value, or looked
        // for inside the error message.
        if (read.property) {
            // A script value carries neither name nor description, so the new property has both
            // empty.
            EXPECT_EQ(read.property->getName(), "");
            EXPECT_EQ(read.property->getDescription(), "");
            EXPECT_EQ(traitTypeName(read.property->getType()), c.type);
            EXPECT_TRUE(read.stackKept);
            EXPECT_EQ(valueText(read.property), c.expected);
        } else {
            EXPECT_NE(read.error.find(c.expected), std::string::npos) << read.error;
        }
    }
}

TEST_F(ValueTypeLuaTest, EveryTypeSurvivesAScriptRoundTrip) {
    registerRecordMetatables();
    const std::shared_ptr<PropertyBase> properties[] = {
        make<std::string>("text"),
        make<std::vector<std::string>>({"a", "", "b"}),
        make<double>(0.1 + 0.2),
        make<std::vector<double>>({1e-300, -3.5, 1e300}),
        make<int>(-2147483647 - 1),
        make<std::vector<int>>({2147483647, 0, -1}),
        make<bool>(true),
        make<std::vector<bool>>({true, false, true}),
        make<Pose3D>({1.5, -2, 3, 0.1, 0.2, 0.3}),
        make<std::vector<Pose3D>>({{1, 2, 3, 4, 5, 6}, {}}),
        make<Pose2D>({1, 2, 3}),
        make<std::vector<Pose2D>>({{1, 2, 3}}),
        make<LuaVector3>({1, 2, 3}),
        make<LuaVector2>({1, 2}),
        make<LuaVector4>({1, 2, 3, 4}),
        make<std::vector<LuaVector3>>({{1, 2, 3}}),
        make<std::vector<LuaVector2>>({{1, 2}, {3, 4}}),
        make<std::vector<LuaVector4>>({{1, 2, 3, 4}}),
        make<RPY>({0.1, 0.2, 0.3, 2, 0}),
    };
    for (const auto& original : properties) {
        const std::string type = traitTypeName(original->getType());
        SCOPED_TRACE(type);
        // Stops on a failed push, as "v" would still hold the previous type's value.
        ASSERT_EQ(pushAsGlobal(original), 1);
        const LuaRead read = readFromScript(type, "v");
        ASSERT_NE(read.property, nullptr) << read.error;
        // Reading makes a new property with its own identifier; only type and value come through
        // the script.
        EXPECT_NE(read.property->getUUID(), original->getUUID());
        EXPECT_EQ(read.property->getType(), original->getType());
        // Comparing the JSON texts covers every type with one line, but shows nothing of a pose's
        // two integers. The case after the loop looks at those.
        EXPECT_EQ(valueText(read.property), valueText(original));
    }
    // Unlike the JSON form, the script form keeps a pose's rotation integers.
    ASSERT_EQ(pushAsGlobal(make<std::vector<Pose3D>>({{1, 2, 3, 4, 5, 6, 3, 0}})), 1);
    const auto poses = as<std::vector<Pose3D>>(readFromScript("Pose3DList", "v").property);
    ASSERT_NE(poses, nullptr);
    ASSERT_EQ(poses->getValue().size(), 1u);
    // 3 and 0 differ from the default pose's 0 and 1, so neither can come from a pose that was
    // merely default-made.
    EXPECT_EQ(poses->getValue()[0].type, 3);
    EXPECT_EQ(poses->getValue()[0].r_type, 0);
}

TEST_F(ValueTypeLuaTest, WithoutRegisteredMetatablesRecordsCarryNoneAndAreRefused) {
    // The metatable lookup finds nothing here, and the record is still pushed, as userdata without
    // one.
    EXPECT_EQ(describePushed(make<Pose3D>({})), "userdata");
    EXPECT_EQ(describePushed(make<std::vector<LuaVector2>>({{}})), "{userdata}");
    ASSERT_EQ(pushAsGlobal(make<Pose3D>({})), 1);
    // Having no metatable must not count as a match with a name that is not registered either, or
    // any bare block would pass as a Pose3D.
    EXPECT_NE(readFromScript("Pose3D", "v").error.find("Pose3D expected, got userdata"), std::string::npos);
    EXPECT_NE(readFromScript("RPY", "block('RPY', 32)").error.find("RPY expected"), std::string::npos);
    // An empty list has no element to check, so it is accepted even without metatables.
    EXPECT_EQ(readFromScript("Pose3DList", "{}").property->getType(), traitType<std::vector<Pose3D>>());
}

TEST_F(ValueTypeLuaTest, ContainersHaveNoScriptForm) {
    for (const char* type : {"PropertyMap", "PropertyList"}) {
        SCOPED_TRACE(type);
        const int top = lua_gettop(L);
        EXPECT_EQ(parser(type)->toLuaMemory(L, parser(type)->createObject()), 0);
        lua_newtable(L);
        // Called outside a protected call, where a Lua error would end the process: the container
        // parsers must return null and raise nothing.
        EXPECT_EQ(parser(type)->fromLuaMemory(L, -1), nullptr);
        lua_pop(L, 1);
        EXPECT_EQ(lua_gettop(L), top);
    }
    // A property of another type than the parser's pushes nothing either.
    EXPECT_EQ(parser("Int")->toLuaMemory(L, make<double>(1.0)), 0);
    // Absolute zero is right here, because the set-up leaves the stack empty and the loop above
    // restores it.
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
