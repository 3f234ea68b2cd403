/*
 * Reads script arguments in two modes behind one interface: a list whose table_ is 0 mostly
 * forwards to the LuaArgs in stack_, while an opened list fetches elements from a table kept on
 * the Lua stack. open() pushes that table and creates the child list, and the child's destructor
 * restores the stack. In between, the read methods of an opened list push a value, check it, copy
 * it out and pop it, so the stack height is unchanged after a successful read. Errors carry the
 * original argument number and a dotted element path.
 */
#include "control/channels/scriptlib/TableArgs.h"

#include <exception>
#include <limits>

namespace rc::control {

namespace {

// An opened table's positions are those of an argument list: a length
// beyond them is refused rather than counted as some other number.
constexpr lua_Integer kMostPositions = std::numeric_limits<int>::max();

// A negative length (a __len metamethod may state one) holds no element.
int positionsOf(lua_Integer length) { return length < 0 ? 0 : static_cast<int>(length); }

}  // namespace

// table_ stays 0, which marks the list as the call's own. count_ is initialised from stack_, so
// stack_ must stay declared before it.
LuaTableArgs::LuaTableArgs(lua_State* state)
    : L_(state), stack_(state), count_(stack_.count()), uncaught_(std::uncaught_exceptions()) {}

// `table` must be an absolute stack index: a relative one would point elsewhere after the next
// push.
LuaTableArgs::LuaTableArgs(lua_State* state, int table, int argument, std::string path, int count, int restoreTop)
    : L_(state),
      stack_(state),
      table_(table),
      argument_(argument),
      path_(std::move(path)),
      count_(count),
      restoreTop_(restoreTop),
      uncaught_(std::uncaught_exceptions()) {}

// If the table was opened with 3 values on the stack it sits at index 4, and closing sets the top
// back to 3, dropping everything above as well. Comparing the count of uncaught exceptions with
// the one at construction, rather than testing for any, still restores the stack for a list that
// is opened and closed normally while an earlier exception is in flight.
LuaTableArgs::~LuaTableArgs() {
    // While an error unwinds, its message is on top of the stack: leave it.
    if (opened() && std::uncaught_exceptions() == uncaught_) lua_settop(L_, restoreTop_);
}

int LuaTableArgs::count() const { return count_; }

// Elements are fetched raw, so an __index metamethod is not consulted. The caller must pop the
// pushed value.
int LuaTableArgs::push(int pos) const {
    if (!opened()) {
        lua_pushvalue(L_, pos);
        return lua_type(L_, -1);
    }
    return lua_rawgeti(L_, table_, static_cast<lua_Integer>(pos));
}

// In the list opened from argument 1, whose path is empty, position 2 is "2"; in the table opened
// from there, position 3 is "2.3".
std::string LuaTableArgs::at(int pos) const {
    return path_.empty() ? std::to_string(pos) : path_ + "." + std::to_string(pos);
}

// Expects the offending value on top of the stack, and takes its type name before the message is
// pushed over it. A string found at path 2.3 gives "number expected at element 2.3, got string".
void LuaTableArgs::wrongKind(const std::string& where, int kind) {
    const char* got = luaL_typename(L_, -1);
    luaL_argerror(L_, argument_,
                  lua_pushfstring(L_, "%s expected at element %s, got %s", lua_typename(L_, kind), where.c_str(), got));
    std::terminate();  // luaL_argerror does not return
}

// The type must match exactly, with no conversion: in an opened list the string "5" is refused
// where a number is wanted.
void LuaTableArgs::pushChecked(int pos, int kind) {
    if (push(pos) != kind) wrongKind(at(pos), kind);
}

void LuaTableArgs::pushElement(int pos, std::int64_t i, int kind) {
    pushChecked(pos, LUA_TTABLE);
    if (lua_rawgeti(L_, -1, static_cast<lua_Integer>(i)) != kind) wrongKind(at(pos) + "." + std::to_string(i), kind);
    // Removes the table from beneath the element, so callers pop one value and not two.
    lua_remove(L_, -2);
}

ScriptType LuaTableArgs::type(int pos) const {
    if (!opened()) return stack_.type(pos);
    // Past the end a raw read would yield nil; this test keeps "no such position" distinct from a
    // nil inside the list.
    if (pos > count_) return ScriptType::None;
    const ScriptType t = scriptTypeOf(push(pos));
    lua_pop(L_, 1);
    return t;
}

// More lenient than checkNumber on an opened list: lua_isnumber also accepts a string such as "5".
bool LuaTableArgs::convertsToNumber(int pos) const {
    if (!opened()) return stack_.convertsToNumber(pos);
    push(pos);
    const bool v = lua_isnumber(L_, -1) != 0;
    lua_pop(L_, 1);
    return v;
}

// Checks nothing: a value that does not convert yields 0, so callers have to test the kind
// beforehand if that matters.
double LuaTableArgs::toNumber(int pos) const {
    push(pos);
    const double v = lua_tonumber(L_, -1);
    lua_pop(L_, 1);
    return v;
}

double LuaTableArgs::checkNumber(int pos) {
    if (!opened()) return stack_.checkNumber(pos);
    pushChecked(pos, LUA_TNUMBER);
    const double v = lua_tonumber(L_, -1);
    lua_pop(L_, 1);
    return v;
}

bool LuaTableArgs::checkBoolean(int pos) {
    if (!opened()) return stack_.checkBoolean(pos);
    pushChecked(pos, LUA_TBOOLEAN);
    const bool v = lua_toboolean(L_, -1) != 0;
    lua_pop(L_, 1);
    return v;
}

std::string LuaTableArgs::checkString(int pos) {
    if (!opened()) return stack_.checkString(pos);
    pushChecked(pos, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(L_, -1, &length);
    // Copied before the pop, because Lua guarantees the text pointer only while the value is still
    // referenced.
    std::string v(text, length);
    lua_pop(L_, 1);
    return v;
}

// Accepts a number as well as a string. lua_tolstring converts a number in place, but only in the
// pushed copy, so the script's table keeps its number.
std::string LuaTableArgs::checkText(int pos) {
    if (!opened()) return stack_.checkText(pos);
    const int kind = push(pos);
    if (kind != LUA_TSTRING && kind != LUA_TNUMBER) wrongKind(at(pos), LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(L_, -1, &length);
    std::string v(text, length);
    lua_pop(L_, 1);
    return v;
}

// Returns the length as luaL_len states it, so a __len metamethod can make it negative; only
// open() turns that into 0.
std::int64_t LuaTableArgs::checkTable(int pos) {
    if (!opened()) return stack_.checkTable(pos);
    pushChecked(pos, LUA_TTABLE);
    const auto n = static_cast<std::int64_t>(luaL_len(L_, -1));
    lua_pop(L_, 1);
    return n;
}

// The limit is inclusive: a length equal to most passes.
std::int64_t LuaTableArgs::checkList(int pos, std::int64_t most) {
    if (!opened()) return stack_.checkList(pos, most);
    const std::int64_t n = checkTable(pos);
    if (n > most) refuseLength(pos, most, n);
    return n;
}

void LuaTableArgs::refuseLength(int pos, std::int64_t most, std::int64_t length) {
    luaL_argerror(L_, argument_,
                  lua_pushfstring(L_, "at most %I elements expected at element %s, got %I",
                                  static_cast<lua_Integer>(most), at(pos).c_str(), static_cast<lua_Integer>(length)));
    std::terminate();  // luaL_argerror does not return
}

void LuaTableArgs::refuseCopy(int pos, std::size_t limit) {
    if (!opened()) stack_.refuseCopy(pos, limit);
    // The inner message stays on the stack while the outer one is formatted, which keeps its
    // pointer valid.
    const char* refusal = lua_pushfstring(L_, kCopyRefusal, static_cast<lua_Integer>(limit));
    luaL_argerror(L_, argument_, lua_pushfstring(L_, "%s at element %s", refusal, at(pos).c_str()));
    std::terminate();  // luaL_argerror does not return
}

// Accepts an element of any kind, so it does not use pushElement and has to pop both the element
// and its table.
ScriptType LuaTableArgs::elementType(int pos, std::int64_t i) {
    if (!opened()) return stack_.elementType(pos, i);
    pushChecked(pos, LUA_TTABLE);
    const ScriptType t = scriptTypeOf(lua_rawgeti(L_, -1, static_cast<lua_Integer>(i)));
    lua_pop(L_, 2);
    return t;
}

double LuaTableArgs::elementNumber(int pos, std::int64_t i) {
    if (!opened()) return stack_.elementNumber(pos, i);
    pushElement(pos, i, LUA_TNUMBER);
    const double v = lua_tonumber(L_, -1);
    lua_pop(L_, 1);
    return v;
}

bool LuaTableArgs::elementBoolean(int pos, std::int64_t i) {
    if (!opened()) return stack_.elementBoolean(pos, i);
    pushElement(pos, i, LUA_TBOOLEAN);
    const bool v = lua_toboolean(L_, -1) != 0;
    lua_pop(L_, 1);
    return v;
}

std::string LuaTableArgs::elementString(int pos, std::int64_t i) {
    if (!opened()) return stack_.elementString(pos, i);
    pushElement(pos, i, LUA_TSTRING);
    std::size_t length = 0;
    const char* text = lua_tolstring(L_, -1, &length);
    std::string v(text, length);
    lua_pop(L_, 1);
    return v;
}

// Each open table occupies a stack slot until its list closes, so deep nesting could outgrow Lua's
// default space; the check raises an error before that. top is taken before the push, so closing
// the list removes the table too.
std::unique_ptr<TableArgs> LuaTableArgs::open(int pos) {
    luaL_checkstack(L_, 3, "nested tables");
    const int top = lua_gettop(L_);
    if (!opened()) {
        luaL_checktype(L_, pos, LUA_TTABLE);
        const lua_Integer length = checkListLength(L_, pos, luaL_len(L_, pos), kMostPositions);
        lua_pushvalue(L_, pos);
        return std::unique_ptr<TableArgs>(new LuaTableArgs(L_, lua_gettop(L_), pos, "", positionsOf(length), top));
    }
    pushChecked(pos, LUA_TTABLE);
    const lua_Integer length = luaL_len(L_, -1);
    // Has to precede positionsOf, whose cast to int would not preserve such a length. The child
    // keeps argument_ and extends the path, so an error deep inside still names the call's
    // argument.
    if (length > kMostPositions) refuseLength(pos, kMostPositions, length);
    return std::unique_ptr<TableArgs>(
        new LuaTableArgs(L_, lua_gettop(L_), argument_, at(pos), positionsOf(length), top));
}

}  // namespace rc::control
