/*
 * Turns one JSON value into a typed parameter and prints that parameter as Lua text. Reading tests
 * the JSON type and passes arrays and objects on to the list and reference readers, which also
 * settle the kind; printing is one switch on that kind. A variable reference must pass the name
 * check before its base and index suffix are joined, because both can end up as bare code. The
 * parameter's own name has to be set before printing, since a name containing "res" changes how a
 * project variable is written.
 */
#include "control/script/block/ScriptParam.h"

#include <cstdio>

#include "control/script/block/BlockJsonText.h"
#include "control/script/block/LuaText.h"

namespace rc::control {

namespace {

std::string printInt(std::int32_t value) {
    // The longest value, -2147483648, takes 11 characters and the terminator, so 16 bytes hold
    // every 32-bit integer.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

// Prints six decimals: 0.25 becomes 0.250000, and 0.0000001 becomes 0.000000.
std::string printDouble(double value) {
    // "%f" of the largest double is 316 characters; measure, then print.
    const int n = std::snprintf(nullptr, 0, "%f", value);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    // The size passed is one more than the string's length because snprintf also writes a
    // terminator, which lands on the string's own closing null. With size() alone the last digit
    // would be cut off.
    std::snprintf(out.data(), out.size() + 1, "%f", value);
    return out;
}

// The value must be an array. Elements that are not numbers are dropped without a placeholder, so
// [1,"a",3] yields two numbers and the 3 moves to second place.
std::vector<double> numbersOf(const rapidjson::Value& array) {
    std::vector<double> out;
    for (const auto& element : array.GetArray()) {
        if (element.IsNumber()) out.push_back(element.GetDouble());
    }
    return out;
}

}  // namespace

std::string vectorToString(const std::vector<double>& list) {
    std::string out = "{";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ",";
        out += printDouble(list[i]);
    }
    return out + "}";
}

std::string doubleQuotesWrap(const std::shared_ptr<ScriptParam>& param) {
    if (!param) return "";
    if (param->type == ScriptParam::ParamString) return luatext::quote(param->text);
    return param->toString();
}

// Expects a fresh parameter: the lists are appended to, and a value that matches no branch leaves
// the kind as it was. The number's spelling decides its kind: 2 is an integer, 2.0 a double.
void ScriptParam::readJson(const rapidjson::Value& value) {
    if (value.IsBool()) {
        type = ParamBool;
        boolValue = value.GetBool();
    } else if (value.IsNull()) {
        type = ParamNone;
    } else if (value.IsInt()) {
        type = ParamInt;
        intValue = value.GetInt();
    } else if (value.IsDouble()) {
        // Fractions, exponents and integers beyond 64 bits; an integer that
        // fits 64 bits but not 32 has no kind and stays none.
        type = ParamDouble;
        doubleValue = value.GetDouble();
    } else if (value.IsString()) {
        type = ParamString;
        text = blockjson::text(value);
    } else if (value.IsArray()) {
        readList(value);
    } else if (value.IsObject()) {
        readReference(value);
    }
}

void ScriptParam::readList(const rapidjson::Value& array) {
    // The kind follows the last number, array or string element; only the
    // elements of that kind print.
    type = ParamDoubleList;
    // [1,"a",2] stores 1 and 2 in the number list and "a" in the string list; the last element
    // makes it a number list, printed as {1.000000,2.000000}. Booleans, nulls and objects neither
    // store anything nor change the kind, and an empty array prints {}.
    for (const auto& element : array.GetArray()) {
        if (element.IsNumber()) {
            type = ParamDoubleList;
            doubleList.push_back(element.GetDouble());
        } else if (element.IsArray()) {
            type = ParamDoubleTable;
            doubleTable.push_back(numbersOf(element));
        } else if (element.IsString()) {
            type = ParamStringList;
            stringList.push_back(blockjson::text(element));
        }
    }
}

// {"val":"g_a","index":2} gives a project variable with a number index, printed as
// get_value("g_a")[2]. With a missing or empty "val" the kind stays none and the parameter prints
// nil, even if an index was read.
void ScriptParam::readReference(const rapidjson::Value& object) {
    const auto val = object.FindMember("val");
    if (val != object.MemberEnd() && val->value.IsArray()) {
        type = ParamDoubleList;
        doubleList = numbersOf(val->value);
    } else if (val != object.MemberEnd() && val->value.IsString() && val->value.GetStringLength() > 0) {
        text = blockjson::text(val->value);
        type = isGlobalVariableName(text) ? ParamGlobalVar : ParamLocalVar;
    }
    const auto idx = object.FindMember("index");
    if (idx == object.MemberEnd()) return;
    if (idx->value.IsString()) {
        indexName = blockjson::text(idx->value);
        indexType = IndexVariable;
    } else if (idx->value.IsInt()) {
        index = idx->value.GetInt();
        indexType = IndexNumber;
    }
}

bool ScriptParam::namesValid() const {
    if (type != ParamLocalVar && type != ParamGlobalVar) return true;
    // A global variable is written as code only as a result target.
    const bool baseIsCode = type == ParamLocalVar || name.find("res") != std::string::npos;
    if (baseIsCode && !luatext::isName(text)) return false;
    // An index variable beginning with "g_" needs no name check because indexSuffix puts it inside
    // a quoted literal.
    if (indexType == IndexVariable && !isGlobalVariableName(indexName) && !luatext::isName(indexName)) return false;
    return true;
}

std::string ScriptParam::indexSuffix() const {
    switch (indexType) {
        // A negative index, such as the default -1, prints no suffix. Other numbers are written
        // unchanged: 0 gives [0], with no shift to Lua's counting from 1.
        case IndexNumber: return index >= 0 ? "[" + printInt(index) + "]" : "";
        case IndexVariable:
            if (isGlobalVariableName(indexName)) return "[get_value(" + luatext::quote(indexName) + ")]";
            return "[" + indexName + "]";
        default: return "";
    }
}

std::string ScriptParam::variableBase() const {
    // A result target is assigned by the block frame, so it stays a name.
    if (type == ParamGlobalVar && name.find("res") == std::string::npos) {
        return "get_value(" + luatext::quote(text) + ")";
    }
    return text;
}

std::string ScriptParam::toString() const {
    switch (type) {
        case ParamBool: return boolValue ? "true" : "false";
        case ParamInt: return printInt(intValue);
        case ParamDouble: return printDouble(doubleValue);
        case ParamString: return text;
        case ParamDoubleList: return vectorToString(doubleList);
        case ParamDoubleTable: {
            std::string out = "{";
            for (std::size_t i = 0; i < doubleTable.size(); ++i) {
                if (i > 0) out += ",";
                out += vectorToString(doubleTable[i]);
            }
            return out + "}";
        }
        case ParamLocalVar:
        case ParamGlobalVar:
            // Checked before any text is built, because the two helpers below do not check names
            // themselves.
            if (!namesValid()) return luatext::kRefusedName;
            return variableBase() + indexSuffix();
        case ParamStringList: {
            std::string out = "{";
            for (std::size_t i = 0; i < stringList.size(); ++i) {
                if (i > 0) out += ",";
                out += luatext::quote(stringList[i]);
            }
            return out + "}";
        }
        default: return "nil";
    }
}

// Ignores the kind, so it prints nil whatever its fields hold.
std::string NoneScriptParam::toString() const { return "nil"; }

}  // namespace rc::control
