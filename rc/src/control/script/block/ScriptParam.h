#pragma once
// One named parameter of a block: the value of one member of the block's
// "params" object, kept with its kind and printed as the Lua text that the
// block texts put into their statements. A parameter prints either as a
// literal or as a reference to a script variable, optionally indexed;
// variables whose names begin with "g_" are project variables, read through
// the host's get_value.
//
// What reaches the Lua text safely: strings of a string list and the names
// read through get_value are escaped inside their literals; a variable or
// index name that is written as code must be a Lua name, else the parameter
// prints nil followed by a comment saying so (luatext::kRefusedName). A
// plain string parameter prints unchanged: it is Lua text (an expression)
// by design.
//
// Made and printed by the one thread that runs a translation.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/fwd.h>

namespace rc::control {

class ScriptParam {
public:
    // Values of `type`.
    enum Kind : std::int32_t {
        ParamNone = 0,
        ParamBool = 1,
        ParamInt = 2,
        ParamDouble = 3,
        ParamString = 4,
        ParamDoubleList = 5,
        ParamDoubleTable = 6,
        ParamLocalVar = 7,
        ParamGlobalVar = 8,
        ParamStringList = 9,
    };
    // Values of `indexType`.
    enum IndexKind : std::int32_t { IndexNone = 0, IndexNumber = 1, IndexVariable = 2 };

    ScriptParam() = default;
    virtual ~ScriptParam() = default;

    // The parameter as Lua text; the parameter is left unchanged.
    virtual std::string toString() const;

    // Fills kind and value from a JSON value (`name` is set by the caller):
    // booleans, null, 32-bit integers, other numbers, strings, arrays (the
    // list rules) and objects (variable references).
    void readJson(const rapidjson::Value& value);

    // False for a variable reference whose name or index name would be
    // written as code and is not a Lua name; it then prints kRefusedName.
    bool namesValid() const;

    std::int32_t type = ParamNone;
    std::string name;
    bool boolValue = false;
    std::string text;
    std::int32_t intValue = 0;
    double doubleValue = 0.0;
    std::vector<double> doubleList;
    std::vector<std::vector<double>> doubleTable;
    std::vector<std::string> stringList;
    std::int32_t index = -1;
    std::string indexName;
    std::int32_t indexType = IndexNone;

private:
    void readList(const rapidjson::Value& array);
    void readReference(const rapidjson::Value& object);
    std::string indexSuffix() const;
    std::string variableBase() const;
};

// The stand-in for a parameter that a block does not have: prints "nil".
class NoneScriptParam : public ScriptParam {
public:
    std::string toString() const override;
};

// A project variable's name begins with "g_": it is read through get_value
// and written through set_value.
inline bool isGlobalVariableName(const std::string& text) { return text.compare(0, 2, "g_") == 0; }

// "{" the numbers as by "%f" joined by "," "}"; "{}" for an empty list.
std::string vectorToString(const std::vector<double>& list);

// The form of an argument that a script function takes as a string: empty
// for a null handle; a string parameter escaped between double quotes;
// every other kind as its toString().
std::string doubleQuotesWrap(const std::shared_ptr<ScriptParam>& param);

}  // namespace rc::control
