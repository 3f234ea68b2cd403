#pragma once
// The pieces of generated Lua text that come from a block program but must
// not become code: texts inside string literals, names that are written as
// code, and texts inside comments. Expressions the block program holds as
// Lua text (conditions, values, the script block) stay code on purpose.
#include <string>

namespace rc::control::luatext {

// The bytes of `text` as the inside of a Lua "..." literal: backslash, double
// quote, line feed and carriage return as \\ \" \n \r, every other byte below
// 0x20 and 0x7F as a three-digit \ddd (three digits, so that a following
// digit is never read as part of it). Other bytes pass unchanged.
std::string escape(const std::string& text);

// `text` escaped and between double quotes.
std::string quote(const std::string& text);

// A Lua name: a letter or '_' followed by letters, digits and '_', and no
// reserved word of Lua 5.3.
bool isName(const std::string& text);

// A Lua name, optionally followed by one index "[<digits>]" or "[<name>]":
// the forms a result target takes in a block program.
bool isTarget(const std::string& text);

// `text` for a "--" comment line: line feed and carriage return become
// blanks, so the text cannot leave the comment.
std::string comment(const std::string& text);

// What a name prints when it is not a Lua name: nil, with a comment that
// ends on the same line, so the rest of the statement stays intact.
constexpr const char kRefusedName[] = "nil--[[not a Lua name]]";

}  // namespace rc::control::luatext
