/*
 * Lets programs read and write global variables by converting between Variable::Data and Lua
 * values. The variable's type code, mapped by Variable::kind, selects the data member in both
 * directions, so pushValue and readValue have to agree on each kind. get_value copies the data out
 * of the store and then pushes it; set_value takes the type from the existing variable, fills a
 * separate record and submits that by name. appendToVariable serves C++ callers and goes to the
 * store without touching Lua.
 */
#include "control/channels/scriptlib/VariableScript.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "control/compiler/CallContract.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/channels/scriptlib/LuaArgs.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/variable/VariableOperations.h"

namespace rc::control {

namespace {

using compiler::CallContract;

// The type check comes first because lua_tolstring would turn a number into text, letting 5 pass
// as "5". Copying by length keeps zero bytes inside the string.
std::string stringArgument(lua_State* state, int pos) {
    luaL_checktype(state, pos, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(state, pos, &length);
    return std::string(text, length);
}

// Leaves one new table on top of the stack. lua_rawseti pops the value it stores, so the table is
// back on top after each round; C++ index 0 becomes Lua index 1.
void pushNumbers(lua_State* state, const std::vector<double>& list) {
    lua_createtable(state, static_cast<int>(list.size()), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        lua_pushnumber(state, list[i]);
        lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
    }
}

// Pushes exactly one value for each kind, which get_value relies on when it reports one result.
void pushValue(lua_State* state, const Variable::Data& d) {
    switch (Variable::kind(d.type)) {
        case Variable::Kind::Bool:
            lua_pushboolean(state, d.boolValue ? 1 : 0);
            return;
        case Variable::Kind::Number:
            lua_pushnumber(state, d.doubleValue);
            return;
        case Variable::Kind::Text:
            lua_pushlstring(state, d.strValue.data(), d.strValue.size());
            return;
        case Variable::Kind::NumberList:
            pushNumbers(state, d.listValue);
            return;
        case Variable::Kind::NumberLists:
            lua_createtable(state, static_cast<int>(d.listsValue.size()), 0);
            for (std::size_t i = 0; i < d.listsValue.size(); ++i) {
                // The inner table is left on top with the outer one just below, which is why the
                // next line stores into index -2.
                pushNumbers(state, d.listsValue[i]);
                lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
            }
            return;
        case Variable::Kind::BoolList:
            lua_createtable(state, static_cast<int>(d.boolListValue.size()), 0);
            for (std::size_t i = 0; i < d.boolListValue.size(); ++i) {
                lua_pushboolean(state, d.boolListValue[i] ? 1 : 0);
                lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
            }
            return;
        case Variable::Kind::TextList:
            lua_createtable(state, static_cast<int>(d.strListValue.size()), 0);
            for (std::size_t i = 0; i < d.strListValue.size(); ++i) {
                lua_pushlstring(state, d.strListValue[i].data(), d.strListValue[i].size());
                lua_rawseti(state, -2, static_cast<lua_Integer>(i + 1));
            }
            return;
        // Nil is pushed, not skipped, so that the promised single result exists.
        case Variable::Kind::None:
            lua_pushnil(state);
            return;
    }
}

// Element i of the table at `table` (an absolute index), pushed; the
// interpreter's argument error for argument 2 when it is not of `kind`.
void pushElement(lua_State* state, int table, lua_Integer i, int kind) {
    // A raw read ignores any __index metamethod. A hole within the list's length therefore arrives
    // as nil and fails the type test.
    lua_rawgeti(state, table, i);
    // The type must match exactly: the text "5" in a number list is refused with "number expected
    // in element 2, got string" when it stands second.
    if (lua_type(state, -1) != kind) {
        const char* message = lua_pushfstring(state, "%s expected in element %d, got %s", lua_typename(state, kind),
                                              static_cast<int>(i), luaL_typename(state, -1));
        // Raises and does not return, so on a normal return the checked element is on top of the
        // stack and the caller has to pop it.
        luaL_argerror(state, 2, message);
    }
}

// The budget comes from the caller by reference, so the inner lists of a nested value all draw on
// one allowance.
std::vector<double> numbersAt(lua_State* state, int table, CopyBudget& budget) {
    std::vector<double> out;
    const lua_Integer n = luaL_len(state, table);
    for (lua_Integer i = 1; i <= n; ++i) {
        pushElement(state, table, i, LUA_TNUMBER);
        // Charged before the vector grows, so an exhausted budget stops the copy before more
        // memory is taken.
        budget.take(sizeof(double));
        out.push_back(static_cast<double>(lua_tonumber(state, -1)));
        // Keeps the stack level across rounds; without it a long list would outgrow the stack
        // slots Lua guarantees.
        lua_pop(state, 1);
    }
    return out;
}

// Argument 2 into the current-value member the type code selects; false for
// a code without script form.
bool readValue(lua_State* state, Variable::Data& d) {
    constexpr int kValue = 2;
    // The elements of a list may all be one table or one string, each
    // costing the script a reference only: copied apart, they would take
    // the controller's memory far beyond the script's.
    LuaArgs args(state);
    CopyBudget budget(args, kValue);
    // The caller must have set d.type already, as it decides which Lua type is accepted and which
    // member is written.
    switch (Variable::kind(d.type)) {
        case Variable::Kind::Bool:
            // Only a real boolean passes. lua_toboolean alone would accept anything and read 0 as
            // true.
            luaL_checktype(state, kValue, LUA_TBOOLEAN);
            d.boolValue = lua_toboolean(state, kValue) != 0;
            return true;
        case Variable::Kind::Number:
            luaL_checktype(state, kValue, LUA_TNUMBER);
            // Lua integers and floats both end up as double, so 3 is stored as 3.0.
            d.doubleValue = static_cast<double>(lua_tonumber(state, kValue));
            return true;
        case Variable::Kind::Text:
            d.strValue = stringArgument(state, kValue);
            return true;
        case Variable::Kind::NumberList:
            luaL_checktype(state, kValue, LUA_TTABLE);
            d.listValue = numbersAt(state, kValue, budget);
            return true;
        case Variable::Kind::NumberLists: {
            luaL_checktype(state, kValue, LUA_TTABLE);
            const lua_Integer n = luaL_len(state, kValue);
            for (lua_Integer i = 1; i <= n; ++i) {
                pushElement(state, kValue, i, LUA_TTABLE);
                // The vector object itself is charged too, so a list of many empty tables still
                // uses up budget.
                budget.take(sizeof(std::vector<double>));
                // lua_gettop gives the inner table's absolute index. With -1, numbersAt would
                // address the wrong value as soon as it pushed an element.
                d.listsValue.push_back(numbersAt(state, lua_gettop(state), budget));
                lua_pop(state, 1);
            }
            return true;
        }
        case Variable::Kind::BoolList: {
            luaL_checktype(state, kValue, LUA_TTABLE);
            const lua_Integer n = luaL_len(state, kValue);
            for (lua_Integer i = 1; i <= n; ++i) {
                pushElement(state, kValue, i, LUA_TBOOLEAN);
                budget.take(1);
                d.boolListValue.push_back(lua_toboolean(state, -1) != 0);
                lua_pop(state, 1);
            }
            return true;
        }
        case Variable::Kind::TextList: {
            luaL_checktype(state, kValue, LUA_TTABLE);
            const lua_Integer n = luaL_len(state, kValue);
            for (lua_Integer i = 1; i <= n; ++i) {
                pushElement(state, kValue, i, LUA_TSTRING);
                std::size_t length = 0;
                const char* text = lua_tolstring(state, -1, &length);
                // Charges the string object plus its text on each occurrence: one 1000-byte string
                // listed ten times counts ten times. The copy below must precede the pop, as the
                // text pointer is only guaranteed while the string is on the stack.
                budget.take(sizeof(std::string) + length);
                d.strListValue.emplace_back(text, length);
                lua_pop(state, 1);
            }
            return true;
        }
        case Variable::Kind::None:
            // Reported as false and not raised here; set_value turns it into the refusal for
            // argument 2.
            return false;
    }
    // Reached only if kind yields a value outside the cases above.
    return false;
}

}  // namespace

int get_value(lua_State* state) {
    const std::string name = stringArgument(state, 1);
    std::string inner;
    const std::shared_ptr<Variable> store = findVariablePtr(name, inner);
    Variable::Data value;
    // An unknown store and an unknown name inside a known store give the same fault. The value is
    // a local copy, so building the Lua result afterwards does not work on the store's own record.
    if (!store || !store->copyValue(inner, value)) failCall(state, CallFault::kUndefinedVariable);
    pushValue(state, value);
    return 1;
}

int set_value(lua_State* state) {
    // Comes before the arguments are read, so a skipped call does not report a wrong name or value
    // either.
    if (CallContract::skipForStartLine(state)) return 0;
    const std::string name = stringArgument(state, 1);
    const FoundVariable found = findVariable(name);
    if (!found.record) failCall(state, CallFault::kUndefinedVariableToWrite);
    // A fresh record takes the converted value, so a list refused at its third element leaves the
    // variable unchanged.
    auto record = std::make_shared<Variable::Data>();
    // The code is fixed for a variable's life: a plain read is one value.
    record->type = found.record->type;
    // A variable of no script type takes no value.
    readOrRefuse(state, [&](ScriptArgs&) {
        if (!readValue(state, *record)) refuseCall(2, script_text::kParameterMismatch);
    });
    // Still the same code unless the variable was deleted and added anew
    // meanwhile; the store then refuses with its own record.
    int answer = 0;
    OperationRefusal why;
    // Success needs both a true return and an answer of 0; either failure reaches the script as
    // the same fault.
    if (!setVariableValue(name, record, answer, why) || answer != 0)
        failCall(state, CallFault::kUndefinedVariableToWrite);
    return 0;
}

bool appendToVariable(const std::string& name, double value, std::size_t most) {
    std::string inner;
    const std::shared_ptr<Variable> store = findVariablePtr(name, inner);
    // A null store yields false without a call. The limit is passed along, so checking the length
    // and appending happen within one store call.
    return store && store->appendNumber(inner, value, most);
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerVariableScript() {
    // Variables.
    SysFunRegistry::add({
        {"get_value", get_value},
        {"set_value", set_value},
    });
}

}  // namespace rc::control
