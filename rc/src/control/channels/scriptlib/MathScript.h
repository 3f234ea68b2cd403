#pragma once
// The pure functions of robot programs: scalar maths, number-list maths,
// texts, number <-> byte/word conversions (to pack serial and field-bus
// frames) and poses. None builds a task, reads robot state, keeps state or
// waits; each reads its arguments, computes and returns one value.
//
// Arguments. Functions marked (end) take their parameters counted back from
// the last argument passed (extra arguments in front are ignored); (first)
// ones from argument 1 (extra ones behind are ignored). A value of the wrong
// kind, or a missing one, fails the call with the interpreter's own argument
// error; a number is never taken where a text is wanted, nor the reverse.
// Texts end at their first zero byte; positions inside texts count bytes
// from 0 (str_at: from 1). Every number is returned as a Lua float, except
// list_len's integer.
//
// Own refusals ("Parameter mismatch", "Too few parameters", "sqrt param need
// >=0", "string not find (", "string not find )") are script errors with
// number 1 (number_list_cross's second list: 2), translated.
//
//   abs cos sin acos asin tan atan (x), atan2 (y, x), pow (base, exponent),
//     sqrt (x), all (end), radians: "Parameter mismatch" when the result is
//     NaN or infinite (cos and sin let NaN through); sqrt of a negative
//     number "sqrt param need >=0".
//   deg2rad, rad2deg (end): with the full-precision pi (x / 180 * pi and
//     x / pi * 180), so that deg2rad(180) is the double closest to pi.
//   num2str (x [, digits]) (first): fixed point, 6 digits after the point
//     unless exactly two arguments are passed (a negative count is 6).
//   str2num (text) (end): strtod of the text's start, 0 when none.
//   list2str (list) (end): "(a,b,...)" each with six decimals.
//   str2list (text) (end): the numbers between the first "(" and the first
//     ")", split at ",", each as str2num reads it.
//   str_cat (a, b), str_cmp (a, b) boolean, str_len (s), str_find (s, t)
//     (-1: none; "" is found at 0), str_del (s, pos, n), str_insert (s, pos,
//     n, t), str_substr (s, pos, n): all (end); a negative n, or one past
//     the end, means "to the end" (for str_insert: all of t); pos beyond the
//     text or negative is "Parameter mismatch". str_at (s, i) (first): the
//     byte at i from 1 ("" for an empty s or i <= 0). str_split (s, sep)
//     (first): the pieces between the bytes equal to sep's first byte
//     (adjacent separators give an empty piece, a final one none).
//   list_len (table) (end): the table's length, a Lua integer.
//   get_number_list_norm (list) (first): the Euclidean norm;
//     normalize_number_list (list) (first): the list divided by its norm (a
//     unit vector). An empty list, or normalizing a zero list, is
//     "Parameter mismatch".
//   number_list_dot (a, b), number_list_cross (a, b) (first): fewer than two
//     arguments "Too few parameters"; dot: equal non-zero lengths; cross:
//     three elements each, the product a x b.
//   int16_to_byte_list, uint16_to_byte_list, int32_to_byte_list,
//     uint32_to_byte_list, float_to_byte_list, double_to_byte_list (x) (end):
//     the bytes, most significant first (integers truncated toward zero; one
//     beyond 32 bits keeps its low 32 bits; the float is the nearest single).
//   byte_list_to_int16, _uint16, _int32, _uint32, _float, _double (list)
//     (first): the first 2, 4 or 8 elements (each truncated toward zero,
//     shifted into place, combined by OR); a shorter list is "Parameter
//     mismatch" and nothing past its end is read.
//   float2word (x) (end): {high 16, low 16 bits} of the nearest single;
//     word2float (high, low) (first): the reverse.
//   Poses {x, y, z, rx, ry, rz}, R = Rz(rz) * Ry(ry) * Rx(rx), all (first):
//     get_pose_trans, get_pose_rpy (pose); pose_distance (a, b) (positions
//     only); pose_inv (pose); pose_trans (a, b) = Ta * Tb; pose_offset (a, b)
//     = inverse(Ta) * Tb; rpy_to_rot ({rx, ry, rz}) the matrix as the list
//     of its columns; rot_to_rpy (columns); rpy_to_axial_angle ({rx, ry, rz})
//     {angle, ax, ay, az} (the X axis for no rotation). A pose not of 6, a
//     triple or matrix column not of 3: "Parameter mismatch"; no argument
//     to the one-argument functions: "Too few parameters".
//
// Copies: a result built outside the script's memory (list2str's and
// num2str's texts, str2list's and str_split's pieces, normalize_number_list's
// list) is counted against the host's script budget before it is built; one
// past it raises the interpreter's argument error "at most <budget> bytes of
// values expected" (num2str: at its digits, argument 2), since a value the
// budget allows may stand for a copy many times its size.
//
// Start-line rule: called from the program's main state while it runs
// forward to its start line, every function but str_find returns nothing.
//
// Threading: the calling state's thread, with the interpreter mutex held.
// The functions share no data.
#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "control/channels/scriptlib/TableArgs.h"

namespace rc::control {

// The value a function returns to the script.
struct MathValue {
    enum class Kind { Number, Integer, Boolean, Text, List };

    Kind kind = Kind::Number;
    double number = 0.0;      // Number
    std::int64_t integer = 0;  // Integer: exact, a length up to 2^63 - 1 included
    bool boolean = false;
    std::string text;
    std::vector<MathValue> list;  // keys 1 to n
};

// One function of the family: its script name, what it computes from the
// call's arguments (a refusal throws ScriptFault; a wrong kind is the
// argument reader's error) and whether it keeps the start-line rule.
struct MathFunction {
    const char* name;
    MathValue (*compute)(TableArgs& args);
    bool startLineRule;
};

// The family's function of that script name; null when there is none.
const MathFunction* findMathFunction(const std::string& name);

int abs(lua_State* state);
int cos(lua_State* state);
int sin(lua_State* state);
int acos(lua_State* state);
int asin(lua_State* state);
int tan(lua_State* state);
int atan(lua_State* state);
int atan2(lua_State* state);
int pow(lua_State* state);
int sqrt(lua_State* state);
int deg2rad(lua_State* state);
int rad2deg(lua_State* state);

int num2str(lua_State* state);
int str2num(lua_State* state);
int list2str(lua_State* state);
int str2list(lua_State* state);

int str_cat(lua_State* state);
int str_cmp(lua_State* state);
int str_len(lua_State* state);
int str_find(lua_State* state);
int str_del(lua_State* state);
int str_insert(lua_State* state);
int str_substr(lua_State* state);
int str_at(lua_State* state);
int str_split(lua_State* state);

int list_len(lua_State* state);
int get_number_list_norm(lua_State* state);
int normalize_number_list(lua_State* state);
int number_list_dot(lua_State* state);
int number_list_cross(lua_State* state);

int int16_to_byte_list(lua_State* state);
int uint16_to_byte_list(lua_State* state);
int int32_to_byte_list(lua_State* state);
int uint32_to_byte_list(lua_State* state);
int float_to_byte_list(lua_State* state);
int double_to_byte_list(lua_State* state);
int byte_list_to_int16(lua_State* state);
int byte_list_to_uint16(lua_State* state);
int byte_list_to_int32(lua_State* state);
int byte_list_to_uint32(lua_State* state);
int byte_list_to_float(lua_State* state);
int byte_list_to_double(lua_State* state);
int float2word(lua_State* state);
int word2float(lua_State* state);

int get_pose_trans(lua_State* state);
int get_pose_rpy(lua_State* state);
int pose_distance(lua_State* state);
int pose_inv(lua_State* state);
int pose_trans(lua_State* state);
int pose_offset(lua_State* state);
int rpy_to_rot(lua_State* state);
int rot_to_rpy(lua_State* state);
int rpy_to_axial_angle(lua_State* state);

// Adds this file's functions to the system function registry.
void registerMathScript();

}  // namespace rc::control
