// The script hosts' pattern functions, table.sort and the long calls
// (table.insert, table.remove, table.move, string.rep) answer as Lua 5.3's
// own: every case below is a Lua expression with the result the Debian
// lua5.3 interpreter gives for it (its values, or its error message without
// the position), or, for the long calls, the result of the same expression
// in a state with Lua's untouched libraries; and a call that a stop check
// ends stops within one check interval.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "control/compiler/LuaLongCalls.h"
#include "control/compiler/LuaPattern.h"
#include "control/compiler/LuaSort.h"

namespace rc::compiler::test {
namespace {

// The values of CASE as the reference interpreter printed them: strings
// quoted with %q (bytes from 128 on as \ddd), numbers with their kind,
// "error: " and the message for an error (its "case:1: " position cut off).
constexpr const char* kSerialize = R"~(
local function ser(...)
  local n = select('#', ...)
  local t = {}
  for i = 1, n do
    local v = select(i, ...)
    if type(v) == "string" then
      local q, o = string.format("%q", v), {}
      for k = 1, #q do
        local b = string.byte(q, k)
        o[k] = b >= 128 and ("\\" .. b) or string.char(b)
      end
      t[i] = table.concat(o)
    elseif math.type(v) then t[i] = math.type(v) .. ":" .. tostring(v)
    else t[i] = tostring(v) end
  end
  return table.concat(t, ", ")
end
local f, err = load("return " .. CASE, "=case")
if not f then return "load: " .. err end
local r = table.pack(pcall(f))
if r[1] then return ser(table.unpack(r, 2, r.n)) end
local m = tostring(r[2])
if m:sub(1, 8) == "case:1: " then m = m:sub(9) end
return "error: " .. m
)~";

struct Case {
    const char* expression;
    const char* expected;
};

// Recorded from lua5.3 (5.3.6).
const Case kCases[] = {
    {R"~(("hello world"):find("o"))~",
     R"~(integer:5, integer:5)~"},
    {R"~(("hello world"):find("o", 6))~",
     R"~(integer:8, integer:8)~"},
    {R"~(("hello world"):find("o", -3))~",
     R"~(nil)~"},
    {R"~(("hello world"):find("o", -30))~",
     R"~(integer:5, integer:5)~"},
    {R"~(("hello world"):find("o", 100))~",
     R"~(nil)~"},
    {R"~(("hello"):find("", 6))~",
     R"~(integer:6, integer:5)~"},
    {R"~(("hello"):find("", 7))~",
     R"~(nil)~"},
    {R"~(("hello"):find("l+"))~",
     R"~(integer:3, integer:4)~"},
    {R"~(("a.b"):find(".", 1, true))~",
     R"~(integer:2, integer:2)~"},
    {R"~(("a+b"):find("+", 1, true))~",
     R"~(integer:2, integer:2)~"},
    {R"~(("a+b"):find("a+b"))~",
     R"~(nil)~"},
    {R"~(("x\0y"):find("\0"))~",
     R"~(integer:2, integer:2)~"},
    {R"~(("x\0y%"):find("%", 1, true))~",
     R"~(integer:4, integer:4)~"},
    {R"~(("abc"):match("^(a)"))~",
     R"~("a")~"},
    {R"~(("abc"):match("^b"))~",
     R"~(nil)~"},
    {R"~(("abc"):match("c$"))~",
     R"~("c")~"},
    {R"~(("abc"):match("b$"))~",
     R"~(nil)~"},
    {R"~(("a$c"):match("$c"))~",
     R"~("$c")~"},
    {R"~(("a^c"):match("a^"))~",
     R"~("a^")~"},
    {R"~(("hello"):match(".-l"))~",
     R"~("hel")~"},
    {R"~(("hello"):match(".*l"))~",
     R"~("hell")~"},
    {R"~(("hello"):match("l?l"))~",
     R"~("ll")~"},
    {R"~(("hello"):match("x?h"))~",
     R"~("h")~"},
    {R"~(("hello"):match("hel+"))~",
     R"~("hell")~"},
    {R"~(("hello"):match("hex*llo"))~",
     R"~("hello")~"},
    {R"~(("hello"):match("h-ello"))~",
     R"~("hello")~"},
    {R"~(("aaab"):match("a-b"))~",
     R"~("aaab")~"},
    {R"~(("aaab"):match("^a-$"))~",
     R"~(nil)~"},
    {R"~(("  trim me  "):match("^%s*(.-)%s*$"))~",
     R"~("trim me")~"},
    {R"~(("key = value"):match("(%w+)%s*=%s*(%w+)"))~",
     R"~("key", "value")~"},
    {R"~(("2024-01-15"):match("(%d+)-(%d+)-(%d+)"))~",
     R"~("2024", "01", "15")~"},
    {R"~(("abc123DEF!?"):gsub("%a", "A"))~",
     R"~("AAA123AAA!?", integer:6)~"},
    {R"~(("abc123DEF!?"):gsub("%A", "x"))~",
     R"~("abcxxxDEFxx", integer:5)~"},
    {R"~(("abc123DEF!?"):gsub("%d", "#"))~",
     R"~("abc###DEF!?", integer:3)~"},
    {R"~(("abc123DEF!?"):gsub("%D", "_"))~",
     R"~("___123_____", integer:8)~"},
    {R"~(("abc123DEF!?"):gsub("%l", "l"))~",
     R"~("lll123DEF!?", integer:3)~"},
    {R"~(("abc123DEF!?"):gsub("%u", "u"))~",
     R"~("abc123uuu!?", integer:3)~"},
    {R"~(("abc123DEF!?"):gsub("%w", "w"))~",
     R"~("wwwwwwwww!?", integer:9)~"},
    {R"~(("abc123DEF!?"):gsub("%W", "W"))~",
     R"~("abc123DEFWW", integer:2)~"},
    {R"~(("abc123DEF!?"):gsub("%p", "p"))~",
     R"~("abc123DEFpp", integer:2)~"},
    {R"~(("abc123DEF!?"):gsub("%P", "P"))~",
     R"~("PPPPPPPPP!?", integer:9)~"},
    {R"~(("a b\tc\nd"):gsub("%s", "S"))~",
     R"~("aSbScSd", integer:3)~"},
    {R"~(("a b\tc\nd"):gsub("%S", "N"))~",
     R"~("N N\9N\
N", integer:4)~"},
    {R"~(("a\1b\127c"):gsub("%c", "C"))~",
     R"~("aCbCc", integer:2)~"},
    {R"~(("a\1b\127c"):gsub("%C", "K"))~",
     R"~("K\1K\127K", integer:3)~"},
    {R"~(("0x1Fg"):gsub("%x", "X"))~",
     R"~("XxXXg", integer:3)~"},
    {R"~(("0x1Fg"):gsub("%X", "-"))~",
     R"~("0-1F-", integer:2)~"},
    {R"~(("a b\1c"):gsub("%g", "G"))~",
     R"~("G G\1G", integer:3)~"},
    {R"~(("a b\1c"):gsub("%G", "."))~",
     R"~("a.b.c", integer:2)~"},
    {R"~(("a\0b"):gsub("%z", "Z"))~",
     R"~("aZb", integer:1)~"},
    {R"~(("a\0b"):gsub("%Z", "n"))~",
     R"~("n\0n", integer:2)~"},
    {R"~(("\200\255a"):gsub("%a", "A"))~",
     R"~("\200\255A", integer:1)~"},
    {R"~(("\200\255a"):gsub("[\200-\255]", "H"))~",
     R"~("HHa", integer:2)~"},
    {R"~(("a.b%c"):gsub("%.", "!"))~",
     R"~("a!b%c", integer:1)~"},
    {R"~(("a.b%c"):gsub("%%", "!"))~",
     R"~("a.b!c", integer:1)~"},
    {R"~(("hello"):gsub("[aeiou]", "*"))~",
     R"~("h*ll*", integer:2)~"},
    {R"~(("hello"):gsub("[^aeiou]", "*"))~",
     R"~("*e**o", integer:3)~"},
    {R"~(("a-z"):gsub("[a-]", "#"))~",
     R"~("##z", integer:2)~"},
    {R"~(("a-z"):gsub("[-z]", "#"))~",
     R"~("a##", integer:2)~"},
    {R"~(("x]y"):gsub("[]]", "#"))~",
     R"~("x#y", integer:1)~"},
    {R"~(("x]y^"):gsub("[^]]", "#"))~",
     R"~("#]##", integer:3)~"},
    {R"~(("x]y^"):gsub("[]^]", "#"))~",
     R"~("x#y#", integer:2)~"},
    {R"~(("ab12CD"):gsub("[%d%u]", "."))~",
     R"~("ab....", integer:4)~"},
    {R"~(("ab12CD"):gsub("[^%d%u]", "."))~",
     R"~("..12CD", integer:2)~"},
    {R"~(("a%b"):gsub("[%%]", "P"))~",
     R"~("aPb", integer:1)~"},
    {R"~(("abcxyz"):gsub("[b-dx-y]", "R"))~",
     R"~("aRRRRz", integer:4)~"},
    {R"~(("abc"):gsub("[c-a]", "R"))~",
     R"~("abc", integer:0)~"},
    {R"~(("hello world"):find("(o)(r)"))~",
     R"~(integer:8, integer:9, "o", "r")~"},
    {R"~(("hello world"):find("()o()"))~",
     R"~(integer:5, integer:5, integer:5, integer:6)~"},
    {R"~(("hello"):match("()"))~",
     R"~(integer:1)~"},
    {R"~(("hello"):match("()", 10))~",
     R"~(nil)~"},
    {R"~(("abab"):match("(ab)%1"))~",
     R"~("ab")~"},
    {R"~(("abba"):match("(a)(b)%2%1"))~",
     R"~("a", "b")~"},
    {R"~(("xyzxyz"):find("(x(y)z)%1"))~",
     R"~(integer:1, integer:6, "xyz", "y")~"},
    {R"~(("aa"):match("()a%1"))~",
     R"~(nil)~"},
    {R"~(("f(a(b)c)d"):match("%b()"))~",
     R"~("(a(b)c)")~"},
    {R"~(("f(a(b)c"):match("%b()"))~",
     R"~("(b)")~"},
    {R"~(("[[x]]"):match("%b[]"))~",
     R"~("[[x]]")~"},
    {R"~(("aaa"):match("%baa"))~",
     R"~("aa")~"},
    {R"~(("THE (quick) fox"):find("%f[%a]%a+"))~",
     R"~(integer:1, integer:3)~"},
    {R"~(("THE (quick) fox"):gsub("%f[%w]%w+", "W"))~",
     R"~("W (W) W", integer:3)~"},
    {R"~(("hello"):find("%f[%z]"))~",
     R"~(integer:6, integer:5)~"},
    {R"~(("hello"):find("%f[%l]"))~",
     R"~(integer:1, integer:0)~"},
    {R"~(("hello"):match("%f[^%l]()"))~",
     R"~(integer:6)~"},
    {R"~(("hello world"):gsub("o", "0"))~",
     R"~("hell0 w0rld", integer:2)~"},
    {R"~(("hello world"):gsub("o", "0", 1))~",
     R"~("hell0 world", integer:1)~"},
    {R"~(("hello world"):gsub("o", "0", 0))~",
     R"~("hello world", integer:0)~"},
    {R"~(("hello world"):gsub("o", "0", -1))~",
     R"~("hello world", integer:0)~"},
    {R"~(("hello world"):gsub("(o)", "[%1]"))~",
     R"~("hell[o] w[o]rld", integer:2)~"},
    {R"~(("hello world"):gsub("o", "[%0]"))~",
     R"~("hell[o] w[o]rld", integer:2)~"},
    {R"~(("hello world"):gsub("o", "%%"))~",
     R"~("hell% w%rld", integer:2)~"},
    {R"~(("hello world"):gsub("(l)(l)", "%2%1"))~",
     R"~("hello world", integer:1)~"},
    {R"~(("hello"):gsub("", "-"))~",
     R"~("-h-e-l-l-o-", integer:6)~"},
    {R"~(("hello"):gsub("x*", "-"))~",
     R"~("-h-e-l-l-o-", integer:6)~"},
    {R"~(("abc"):gsub("%w*", "-"))~",
     R"~("-", integer:1)~"},
    {R"~(("hello world"):gsub("%w+", {hello="HI", world=false}))~",
     R"~("HI world", integer:2)~"},
    {R"~(("hello world"):gsub("(%w)(%w*)", {h="H"}))~",
     R"~("H world", integer:2)~"},
    {R"~(("hello world"):gsub("%w+", function(w) return w:upper() end))~",
     R"~("HELLO WORLD", integer:2)~"},
    {R"~(("hello world"):gsub("(%w)%w*", function(c) if c == "w" then return nil end return "X" end))~",
     R"~("X world", integer:2)~"},
    {R"~(("a=1, b=2"):gsub("(%w+)=(%w+)", "%2=%1"))~",
     R"~("1=a, 2=b", integer:2)~"},
    {R"~(("abc"):gsub(".", {a=1, b=2.5}))~",
     R"~("12.5c", integer:3)~"},
    {R"~(("abc"):gsub("()", "%1"))~",
     R"~("1a2b3c4", integer:4)~"},
    {R"~(("hello"):gsub("^h", "H"))~",
     R"~("Hello", integer:1)~"},
    {R"~(("hello"):gsub("^l", "L"))~",
     R"~("hello", integer:0)~"},
    {R"~(("hello"):gsub("^", ">"))~",
     R"~(">hello", integer:1)~"},
    {R"~(("hello"):gsub("$", "<"))~",
     R"~("hello<", integer:1)~"},
    {R"~(("hello"):gsub("l", 7))~",
     R"~("he77o", integer:2)~"},
    {R"~(string.gsub("abc", "b", "[%0%0]"))~",
     R"~("a[bb]c", integer:1)~"},
    {R"~((function() local r = {} for w in ("one two  three"):gmatch("%a+") do r[#r+1] = w end return table.concat(r, "/") end)())~",
     R"~("one/two/three")~"},
    {R"~((function() local r = {} for k, v in ("a=1, b=2, c=3"):gmatch("(%w+)=(%w+)") do r[#r+1] = k .. ":" .. v end return table.concat(r, "/") end)())~",
     R"~("a:1/b:2/c:3")~"},
    {R"~((function() local r = {} for w in ("abc"):gmatch("") do r[#r+1] = "<" .. w .. ">" end return table.concat(r) end)())~",
     R"~("<><><><>")~"},
    {R"~((function() local r = {} for w in ("abc"):gmatch("%w*") do r[#r+1] = "<" .. w .. ">" end return table.concat(r) end)())~",
     R"~("<abc>")~"},
    {R"~((function() local r = {} for p in ("a,b,,c"):gmatch("()") do r[#r+1] = p end return table.concat(r, " ") end)())~",
     R"~("1 2 3 4 5 6 7")~"},
    {R"~((function() local r = {} for w in ("^a^a"):gmatch("^a") do r[#r+1] = w end return #r end)())~",
     R"~(integer:2)~"},
    {R"~((function() local r = {} for w in ("x1y22z333"):gmatch("%d+") do r[#r+1] = w end return table.concat(r, ",") end)())~",
     R"~("1,22,333")~"},
    {R"~((function() local r = {} for a, b in ("k1=v1;k2=v2"):gmatch("(%w+)=(%w+)") do r[#r+1] = b .. a end return table.concat(r, ",") end)())~",
     R"~("v1k1,v2k2")~"},
    {R"~((function() local r = {} for w in ("aaa"):gmatch("a-") do r[#r+1] = "<" .. w .. ">" end return table.concat(r) end)())~",
     R"~("<><><><>")~"},
    {R"~(("abc"):find("[a"))~",
     R"~(error: malformed pattern (missing ']'))~"},
    {R"~(("abc"):find("[a%"))~",
     R"~(error: malformed pattern (missing ']'))~"},
    {R"~(("abc"):find("["))~",
     R"~(error: malformed pattern (missing ']'))~"},
    {R"~(("abc"):find("x["))~",
     R"~(nil)~"},
    {R"~(("abc"):find("%"))~",
     R"~(error: malformed pattern (ends with '%'))~"},
    {R"~(("abc"):find("a%"))~",
     R"~(error: malformed pattern (ends with '%'))~"},
    {R"~(("abc"):find("%f"))~",
     R"~(error: missing '[' after '%f' in pattern)~"},
    {R"~(("abc"):find("%fa"))~",
     R"~(error: missing '[' after '%f' in pattern)~"},
    {R"~(("abc"):find("%b"))~",
     R"~(error: malformed pattern (missing arguments to '%b'))~"},
    {R"~(("abc"):find("%ba"))~",
     R"~(error: malformed pattern (missing arguments to '%b'))~"},
    {R"~(("abc"):find("(a"))~",
     R"~(error: unfinished capture)~"},
    {R"~(("abc"):match("a)"))~",
     R"~(error: invalid pattern capture)~"},
    {R"~(("abc"):match(")"))~",
     R"~(error: invalid pattern capture)~"},
    {R"~(("abc"):find("%1"))~",
     R"~(error: invalid capture index %1)~"},
    {R"~(("abc"):find("(a)%2"))~",
     R"~(error: invalid capture index %2)~"},
    {R"~(("abc"):find("(a%1)"))~",
     R"~(error: invalid capture index %1)~"},
    {R"~(("abc"):find("%0"))~",
     R"~(error: invalid capture index %0)~"},
    {R"~(("abc"):gsub("a", "%2"))~",
     R"~(error: invalid capture index %2)~"},
    {R"~(("abc"):gsub("(a)", "%2"))~",
     R"~(error: invalid capture index %2)~"},
    {R"~(("abc"):gsub("a", "%"))~",
     R"~(error: invalid use of '%' in replacement string)~"},
    {R"~(("abc"):gsub("a", "%x"))~",
     R"~(error: invalid use of '%' in replacement string)~"},
    {R"~(("abc"):gsub("a", {a=true}))~",
     R"~(error: invalid replacement value (a boolean))~"},
    {R"~(("abc"):gsub("a", function() return {} end))~",
     R"~(error: invalid replacement value (a table))~"},
    {R"~(("abc"):gsub("a", true))~",
     R"~(error: bad argument #2 to 'gsub' (string/function/table expected))~"},
    {R"~(string.gsub("abc", "a", true))~",
     R"~(error: bad argument #3 to 'gsub' (string/function/table expected))~"},
    {R"~(string.gsub("abc", "a"))~",
     R"~(error: bad argument #3 to 'gsub' (string/function/table expected))~"},
    {R"~(string.find("abc"))~",
     R"~(error: bad argument #2 to 'find' (string expected, got no value))~"},
    {R"~(string.find("abc", "b", "x"))~",
     R"~(error: bad argument #3 to 'find' (number expected, got string))~"},
    {R"~((("a"):rep(199)):find(("a?"):rep(199)))~",
     R"~(integer:1, integer:199)~"},
    {R"~((("a"):rep(200)):find(("a?"):rep(200)))~",
     R"~(error: pattern too complex)~"},
    {R"~((("a"):rep(40)):find(("(a)"):rep(32)))~",
     R"~(integer:1, integer:32, "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a", "a")~"},
    {R"~((("a"):rep(40)):find(("(a)"):rep(33)))~",
     R"~(error: too many captures)~"},
    {R"~(("abc"):find(("()"):rep(32)))~",
     R"~(integer:1, integer:0, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1, integer:1)~"},
    {R"~(("ab"):find(("(a)"):rep(1) .. ("()"):rep(31)))~",
     R"~(integer:1, integer:1, "a", integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2, integer:2)~"},
    {R"~(string.find(12345, 3))~",
     R"~(integer:3, integer:3)~"},
    {R"~(string.match(12345, "(%d)(%d)$"))~",
     R"~("4", "5")~"},
    {R"~(string.gsub(12345, "%d", {["1"] = "one"}))~",
     R"~("one2345", integer:5)~"},
    {R"~(("x"):rep(3):gsub("x", "%0%0"))~",
     R"~("xxxxxx", integer:3)~"},
    {R"~(("aXb"):match("%u"))~",
     R"~("X")~"},
    {R"~(("aXb"):match("[%U]+"))~",
     R"~("a")~"},
    {R"~(("hello.world"):match("^(.-)%.(.*)$"))~",
     R"~("hello", "world")~"},
    {R"~(("[test]"):match("^%[(.*)%]$"))~",
     R"~("test")~"},
    {R"~(("a,b;c d"):gsub("[,; ]", "|"))~",
     R"~("a|b|c|d", integer:3)~"},
    {R"~(("  x"):find("^%s*"))~",
     R"~(integer:1, integer:2)~"},
    {R"~(("abc"):find("b", 1, false))~",
     R"~(integer:2, integer:2)~"},
    {R"~(("a.c"):find(".", 1, false))~",
     R"~(integer:1, integer:1)~"},
    {R"~(("aaa"):find("a-", 2))~",
     R"~(integer:2, integer:1)~"},
    {R"~(("aaa"):match("(a*(.))%w"))~",
     R"~("aa", "a")~"},
    {R"~(("aaa"):match("((a)(a))"))~",
     R"~("aa", "a", "a")~"},
    {R"~(("one two"):match("(%a+) (%a+)", 2))~",
     R"~("ne", "two")~"},
    {R"~(("one two"):match("(%a+) (%a+)", -7))~",
     R"~("one", "two")~"},
    {R"~(("hello"):match(".-$"))~",
     R"~("hello")~"},
    {R"~(("hello"):find("l", 0))~",
     R"~(integer:3, integer:3)~"},
    {R"~(("hello"):find("l", -1))~",
     R"~(nil)~"},
    {R"~(("hello"):find("o", -1))~",
     R"~(integer:5, integer:5)~"},
    {R"~(("hello"):match("^(h?)(e?)(x?)llo$"))~",
     R"~("h", "e", "")~"},
    {R"~(("cab"):match("[a-c]+"))~",
     R"~("cab")~"},
    {R"~(("%d"):gsub("%%d", "D"))~",
     R"~("D", integer:1)~"},
    {R"~(("abc"):gsub(".", "%%%0"))~",
     R"~("%a%b%c", integer:3)~"},
    {R"~(("hello world from lua"):gsub("(%w+) (%w+)", "%2 %1", 1))~",
     R"~("world hello from lua", integer:1)~"},
    {R"~(("ab"):find(("%w?"):rep(300)))~",
     R"~(integer:1, integer:2)~"},
    {R"~((function() local function f(s) return (s:gsub('.', f)) end return pcall(f, 'ab') end)())~",
     R"~(false, "C stack overflow")~"},
};

// Recorded from lua5.3 (5.3.6): the order of equal keys is that of Lua's
// own sort.
const Case kSortCases[] = {
    {R"~((function() local t = {5, 3, 9, 1, 7, 3} table.sort(t) return table.concat(t, " ") end)())~",
     R"~("1 3 3 5 7 9")~"},
    {R"~((function() local t = {5, 3, 9, 1, 7, 3} table.sort(t, function(a, b) return a > b end) return table.concat(t, " ") end)())~",
     R"~("9 7 5 3 3 1")~"},
    {R"~((function() local t = {"pear", "apple", "fig", "Banana"} table.sort(t) return table.concat(t, " ") end)())~",
     R"~("Banana apple fig pear")~"},
    {R"~((function() local t = {} for i = 1, 40 do t[i] = {k = (i * 7) % 5, i = i} end table.sort(t, function(a, b) return a.k < b.k end) local o = {} for i = 1, 40 do o[i] = t[i].i end return table.concat(o, " ") end)())~",
     R"~("40 25 15 30 35 10 20 5 8 23 28 18 13 3 33 38 31 26 36 21 1 16 11 6 29 39 14 24 4 9 19 34 37 2 12 27 32 7 17 22")~"},
    {R"~((function() local t = {} for i = 1, 60 do t[i] = (i * 37) % 11 end table.sort(t) return table.concat(t, " ") end)())~",
     R"~("0 0 0 0 0 1 1 1 1 1 1 2 2 2 2 2 3 3 3 3 3 4 4 4 4 4 4 5 5 5 5 5 5 6 6 6 6 6 7 7 7 7 7 8 8 8 8 8 8 9 9 9 9 9 9 10 10 10 10 10")~"},
    {R"~((function() local mt = {__lt = function(a, b) return a.v < b.v end} local t = {} for i = 1, 8 do t[i] = setmetatable({v = (i * 5) % 8}, mt) end table.sort(t) local o = {} for i = 1, 8 do o[i] = t[i].v end return table.concat(o, " ") end)())~",
     R"~("0 1 2 3 4 5 6 7")~"},
    {R"~(table.sort({3, nil, 1}))~",
     R"~(error: attempt to compare nil with number)~"},
    {R"~(table.sort({3, "x", 1}))~",
     R"~(error: attempt to compare string with number)~"},
    {R"~(table.sort({{}, {}}))~",
     R"~(error: attempt to compare two table values)~"},
    {R"~(table.sort())~",
     R"~(error: bad argument #1 to 'sort' (table expected, got no value))~"},
    {R"~(table.sort(5))~",
     R"~(error: bad argument #1 to 'sort' (table expected, got number))~"},
    {R"~(table.sort({3, 1}, 5))~",
     R"~(error: bad argument #2 to 'sort' (function expected, got number))~"},
    {R"~(table.sort({3}, 5))~",
     R"~()~"},
    {R"~(table.sort({}, "x"))~",
     R"~()~"},
    {R"~((function() local t = {3, 1, 2} table.sort(t, nil) return table.concat(t, " ") end)())~",
     R"~("1 2 3")~"},
    {R"~((function() local t = {1, 2, 3, 4, 5} table.sort(t, function(a, b) return true end) return table.concat(t, " ") end)())~",
     R"~(error: invalid order function for sorting)~"},
};

const char* const kLongCallCases[] = {
    // table.insert
    "(function() local t = {1, 2, 3} table.insert(t, 2, 9) return table.concat(t, ' ') end)()",
    "(function() local t = {1, 2, 3} table.insert(t, 9) return table.concat(t, ' ') end)()",
    "(function() local t = {1, 2, 3} table.insert(t, 4, 9) return table.concat(t, ' ') end)()",
    "(function() local t = {1, 2, 3} table.insert(t, 1, 9) return table.concat(t, ' ') end)()",
    "(function() local t = {} table.insert(t, 1, 'a') return t[1], #t end)()",
    "table.insert({1, 2}, 0, 9)",
    "table.insert({1, 2}, 4, 9)",
    "table.insert({1, 2}, 1.5, 9)",
    "table.insert({1, 2}, 'x', 9)",
    "table.insert({1, 2}, 1, 2, 3)",
    "table.insert({1, 2})",
    "table.insert(5, 1)",
    "table.insert()",
    "table.insert(setmetatable({}, {__len = function() return -3 end}), 1, 'v')",
    "(function() local log = {} local p = setmetatable({}, {__index = function(_, k) return k * 10 end, "
    "__newindex = function(_, k, v) log[#log + 1] = k .. '=' .. tostring(v) end, __len = function() return 3 end}) "
    "table.insert(p, 2, 'x') return table.concat(log, ' ') end)()",
    "table.insert(setmetatable({}, {__index = {}}), 1)",
    // table.remove
    "(function() local t = {1, 2, 3} local v = table.remove(t) return v, table.concat(t, ' ') end)()",
    "(function() local t = {1, 2, 3} local v = table.remove(t, 1) return v, table.concat(t, ' '), #t end)()",
    "(function() local t = {1, 2, 3} local v = table.remove(t, 4) return v, #t end)()",
    "(function() local t = {} local v = table.remove(t) return v, #t end)()",
    "(function() local t = {[0] = 'z'} local v = table.remove(t, 0) return v, t[0] end)()",
    "table.remove({1, 2, 3}, 5)",
    "table.remove({1, 2, 3}, -1)",
    "table.remove({}, 2)",
    "table.remove({1}, 'x')",
    "table.remove('abc')",
    "table.remove(setmetatable({}, {__len = function() return 'x' end}))",
    "table.remove(setmetatable({}, {__len = function() return -3 end}), 1)",
    "table.remove(setmetatable({}, {__len = function() return -3 end}), -2)",
    "table.remove(setmetatable({}, {__len = function() return -3 end}), math.mininteger)",
    "table.remove({1, 2, 3}, math.mininteger)",
    "table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), math.mininteger)",
    "(function() local log = {} local p = setmetatable({}, {__index = function(_, k) return k * 10 end, "
    "__newindex = function(_, k, v) log[#log + 1] = k .. '=' .. tostring(v) end, __len = function() return 3 end}) "
    "local v = table.remove(p, 1) return v, table.concat(log, ' ') end)()",
    // table.move
    "(function() local t = {1, 2, 3, 4, 5} table.move(t, 1, 3, 3) return table.concat(t, ' ') end)()",
    "(function() local t = {1, 2, 3, 4, 5} table.move(t, 3, 5, 1) return table.concat(t, ' ') end)()",
    "(function() local t = {1, 2, 3} local d = table.move(t, 1, 3, 2, {}) return d[1], d[2], d[4], d == t end)()",
    "(function() local t = {1, 2, 3} return table.move(t, 1, 3, 1) == t end)()",
    "(function() local t = {1, 2, 3} return table.move(t, 3, 1, 5)[5] end)()",
    "(function() local t = {[-2] = 'a', [-1] = 'b'} table.move(t, -2, -1, 1) return t[1], t[2] end)()",
    "table.move({}, math.mininteger, 0, 1)",
    "table.move({}, 1, math.maxinteger, 2)",
    "table.move({}, 1, 2, math.maxinteger)",
    "table.move({}, 1, 2)",
    "table.move({}, 1, 2, 'x')",
    "table.move({}, 1.5, 2, 1)",
    "table.move(1, 1, 2, 1)",
    "table.move({}, 1, 2, 1, 7)",
    "table.move(setmetatable({}, {__index = function(_, k) return k end}), 1, 3, 1, "
    "setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end}))[3]",
    "type(table.move(setmetatable({}, {__newindex = rawset}), 1, 2, 1))",
    "(function() local mt = {__eq = function() return true end} local a = setmetatable({1, 2, 3}, mt) "
    "local b = setmetatable({}, mt) table.move(a, 1, 3, 2, b) return b[2], b[3], b[4] end)()",
    // string.rep
    "string.rep('ab', 3)",
    "string.rep('ab', 3, ', ')",
    "string.rep('ab', 0)",
    "string.rep('ab', -2, 'x')",
    "string.rep('', 5, 'x')",
    "string.rep('x', 1, 'sep')",
    "('ab'):rep(2)",
    "string.rep(12, 2)",
    "string.rep('a', 2.5)",
    "string.rep('a', math.maxinteger)",
    "string.rep('a', 2, {})",
    "string.rep()",
    "string.rep('a')",
    "string.rep({}, 2)",
};

class State {
public:
    // `replaced` false: Lua's own libraries, the reference.
    explicit State(LuaPattern::StopCheck check = nullptr, bool replaced = true) : L(luaL_newstate()) {
        luaL_openlibs(L);
        if (!replaced) return;
        LuaPattern::install(L, check);
        LuaSort::install(L, check);
        LuaLongCalls::install(L, check);
    }
    ~State() { lua_close(L); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::string evaluate(const std::string& expression) {
        lua_pushlstring(L, expression.data(), expression.size());
        lua_setglobal(L, "CASE");
        if (luaL_loadstring(L, kSerialize) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string failure = std::string("harness: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return failure;
        }
        std::string out = lua_tostring(L, -1);
        lua_pop(L, 1);
        return out;
    }

    lua_State* L;
};

TEST(LuaPattern, AnswersAsTheReferenceInterpreter) {
    State state;
    for (const Case& c : kCases) EXPECT_EQ(state.evaluate(c.expression), c.expected) << c.expression;
}

TEST(LuaSort, AnswersAsTheReferenceInterpreter) {
    State state;
    for (const Case& c : kSortCases) EXPECT_EQ(state.evaluate(c.expression), c.expected) << c.expression;
}

TEST(LuaLongCalls, AnswerAsLuasOwnLibraries) {
    State reference(nullptr, false);
    State state;
    for (const char* expression : kLongCallCases) {
        EXPECT_EQ(state.evaluate(expression), reference.evaluate(expression)) << expression;
    }
}

// Lua's own string.rep loops once per repetition even when none adds a
// byte: these would not return for centuries.
TEST(LuaLongCalls, AnEmptyStringRepeatedAnyNumberOfTimesIsEmptyAtOnce) {
    State state;
    EXPECT_EQ(state.evaluate("string.rep('', math.maxinteger)"), R"("")");
    EXPECT_EQ(state.evaluate("('').rep('', math.maxinteger, '')"), R"("")");
    EXPECT_EQ(state.evaluate("string.rep('', 'x')"),
              "error: bad argument #2 to 'rep' (number expected, got string)");
}

TEST(LuaPattern, MethodsOfStringsAreTheReplacedFunctions) {
    State state;
    EXPECT_EQ(state.evaluate("string.find == ('').find and string.gsub == ('').gsub and "
                             "string.match == ('').match and string.gmatch == ('').gmatch"),
              "true");
    // The library's originals have no upvalue; ours carry the stop check.
    EXPECT_EQ(state.evaluate("debug.getinfo(string.find).nups"), "integer:1");
}

// A stop check that raises from its `raiseAt`-th call on; counts its calls.
struct CountingCheck {
    static inline int calls = 0;
    static inline int raiseAt = 0;
    static void check(lua_State* L) {
        ++calls;
        if (calls >= raiseAt) luaL_error(L, "stopped by the check");
    }
};

// Patterns that take minutes (exponential backtracking) or scan long
// subjects, and a long sort: each ends at the check's first raise, i.e.
// within one check interval of steps after the stop.
TEST(LuaPattern, AStopCheckEndsALongMatchWithinOneInterval) {
    const char* programs[] = {
        // The exponential repetitions of a failing match.
        "local s = string.rep('a', 3000); return s:find(string.rep('a-', 12) .. 'b')",
        "local s = string.rep('a', 3000); return s:match(string.rep('a*', 12) .. 'b')",
        "local s = string.rep('a', 3000); return s:gsub(string.rep('a?', 40) .. 'b', '')",
        "local s = string.rep('a', 3000); for x in s:gmatch(string.rep('.-', 12) .. 'b') do end",
        // Long linear scans: a plain find and a balance without its end.
        // (And a sort of a million numbers, by Lua's "<".)
        "local t = {} for i = 1, 1000000 do t[i] = (i * 7919) % 1000003 end table.sort(t)",
        "local s = string.rep('a', 1 << 24); return s:find(string.rep('a', 4096) .. 'b', 1, true)",
        "local s = '(' .. string.rep('(', 1 << 22); return s:find('%b()')",
        // Element loops as long as a length or a range claims.
        "table.move({}, 1, math.maxinteger - 1, 2)",
        "table.move({}, 1, math.maxinteger - 2, 3)",
        "local t = {} for i = 1, 100000 do t[i] = i end table.move(t, 1, 100000, 2)",
        "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 0)",
        "table.remove(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1)",
    };
    for (const char* program : programs) {
        for (const int raiseAt : {1, 5}) {
            CountingCheck::calls = 0;
            CountingCheck::raiseAt = raiseAt;
            State state(&CountingCheck::check);
            ASSERT_EQ(luaL_loadstring(state.L, program), LUA_OK);
            ASSERT_NE(lua_pcall(state.L, 0, 0, 0), LUA_OK) << program;
            EXPECT_NE(std::string(lua_tostring(state.L, -1)).find("stopped by the check"), std::string::npos)
                << program;
            // It raised at its raiseAt-th call: the match went on no further.
            EXPECT_EQ(CountingCheck::calls, raiseAt) << program;
        }
    }
}

TEST(LuaPattern, AShortMatchNeverCallsTheCheck) {
    CountingCheck::calls = 0;
    CountingCheck::raiseAt = 1;
    State state(&CountingCheck::check);
    EXPECT_EQ(state.evaluate("('key = value'):match('(%w+)%s*=%s*(%w+)')"), R"("key", "value")");
    EXPECT_EQ(CountingCheck::calls, 0);
}

// The matcher's frame is the same whatever the pattern: a deep pattern fails
// with "pattern too complex" (or "too many captures") instead of growing the
// C stack.
TEST(LuaPattern, NestingIsBoundedWithoutTheCStack) {
    State state;
    EXPECT_EQ(state.evaluate("('a'):rep(5000):find(('a?'):rep(5000))"), "error: pattern too complex");
    EXPECT_EQ(state.evaluate("('a'):rep(5000):find(('(a)'):rep(5000))"), "error: too many captures");
    EXPECT_EQ(state.evaluate("('a'):rep(5000):find(('()'):rep(5000))"), "error: too many captures");
}

}  // namespace
}  // namespace rc::compiler::test
