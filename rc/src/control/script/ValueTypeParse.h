#pragma once
// The value parsers of the 21 property value types: each writes a property of
// its type into the JSON object form and reads one back, creates a property
// holding the type's default, copies a value between two properties, and
// pushes a property's value onto a script state or makes a property of a
// script value.
//
// A parser holds no state; one shared instance per type serves every thread.
// The script operations run on the thread that owns the script state and
// take no script-host lock; the JSON operations run on any thread.
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "common/Property.h"
#include "common/ValueTypeParse.h"

namespace rc {
namespace control {

// Containers nest at most this many levels (meta tables included), the
// bound of every walk over outside nested data; deeper input is refused
// with std::length_error rather than exhausting the stack. (Read from JSON,
// each level takes two of the parser's levels, so a parsed text reaches
// about half of it.)
constexpr int kMaxPropertyNesting = 64;

// What reading a script value into a property may cost the controller. A
// list may hold one long string many times over, at 16 bytes a reference in
// the script's memory, so its copy is counted against `copyLimit` bytes
// before it is made (CopyAllowance); and `step`, when set, runs before each
// list element is read, so that a read as long as the list asks the host's
// stop (it ends the read by raising). The defaults bound nothing.
struct ScriptValueBounds {
    std::size_t copyLimit = std::numeric_limits<std::size_t>::max();
    std::function<void()> step;
};

// The JSON operations of every value type. The definitions are instantiated
// in the source for exactly the 21 types below.
template <typename T>
class BasicTypeParse : public v::common::ValueTypeParseBase {
public:
    // Throws std::logic_error when the object has no string "description"
    // or, in a container, an entry object has no string "type" (a list
    // element whose type is known also no string "name"). Returns an empty
    // pointer when "value" has a kind the type refuses.
    std::shared_ptr<v::common::PropertyBase> propertyFromDom(const std::string& name,
                                                             const rapidjson::Value& value) override;
    // Writes texts whole, zero bytes too; one beyond 4 GiB, which the writer
    // cannot count, is refused with std::length_error.
    void propertyToDom(std::shared_ptr<v::common::PropertyBase> property, v::common::JsonWriter& writer,
                       bool keyed, bool passOn) override;
    std::shared_ptr<v::common::PropertyBase> createObject() override;
    // Target first, source second; both must be properties of this type.
    // Containers change through their own operations: nothing to move.
    void moveValue(std::shared_ptr<v::common::PropertyBase> target,
                   std::shared_ptr<v::common::PropertyBase> source) override;

    // state is a Lua 5.3 state. Pushes one value and returns 1: a string
    // (every byte, zero bytes too), a float, an integer, a boolean, a table of those
    // at the keys 1..n, or a full userdata holding a copy of a record whose
    // metatable is the registry entry under the record type's name (none when
    // the registry holds none), or a table of such userdata. Containers, and
    // a property of another type, push nothing and return 0.
    int toLuaMemory(void* state, std::shared_ptr<v::common::PropertyBase> property) override;
    // A new property (empty name and description) holding the script value at
    // index, which stays where it is. Types are checked exactly: no string is
    // a number, no number a string. An Int takes only a number with an exact
    // integer value within 32 bits; 2.5 or 2^32 is refused, not truncated. A
    // refusal raises the script's argument error naming the expected type, so
    // call this only inside a protected call. Containers give an empty pointer.
    std::shared_ptr<v::common::PropertyBase> fromLuaMemory(void* state, int index) override;
    // As above, within `bounds`: a copy beyond its limit raises the argument
    // error "at most <limit> bytes of values expected".
    std::shared_ptr<v::common::PropertyBase> fromLuaMemory(void* state, int index, const ScriptValueBounds& bounds);
};

// The script forms of the record lists (T one of the five records with a
// list type): a table of userdata under T's own type name, e.g. "Pose3D" for
// a list of Pose3D. moveUserDataList leaves the table on the stack;
// fromLuaUserDataList reads one back as toLuaMemory/fromLuaMemory do.
template <typename T>
void moveUserDataList(void* state, const std::shared_ptr<v::common::PropertyBase>& property);
template <typename T>
std::shared_ptr<v::common::PropertyBase> fromLuaUserDataList(void* state, int index,
                                                             const ScriptValueBounds& bounds = {});

// Writes "value" as an object of its entries, each keyed by its name and
// written by the parser of its own type. Also the form of every meta table.
// A missing "value", or one that is not an object, reads as no property.
class PropertyMapTypeParse : public BasicTypeParse<v::common::PropertyMap> {};
// Writes "value" as an array of its entries in order, each with its "name".
// A missing or null "value" reads as an empty list; any other value that is
// not an array as no property.
class PropertyListTypeParse : public BasicTypeParse<v::common::PropertyList> {};
class StringTypeParse : public BasicTypeParse<std::string> {};
class StringListTypeParse : public BasicTypeParse<std::vector<std::string>> {};
class DoubleTypeParse : public BasicTypeParse<double> {};
class DoubleListTypeParse : public BasicTypeParse<std::vector<double>> {};
class IntTypeParse : public BasicTypeParse<int> {};
class IntListTypeParse : public BasicTypeParse<std::vector<int>> {};
class BoolTypeParse : public BasicTypeParse<bool> {};
class BoolListTypeParse : public BasicTypeParse<std::vector<bool>> {};
class Pose3DTypeParse : public BasicTypeParse<v::common::Pose3D> {};
class Pose3DListTypeParse : public BasicTypeParse<std::vector<v::common::Pose3D>> {};
class Pose2DTypeParse : public BasicTypeParse<v::common::Pose2D> {};
class Pose2DListTypeParse : public BasicTypeParse<std::vector<v::common::Pose2D>> {};
class Vector3DTypeParse : public BasicTypeParse<v::common::Vector<double, 3>> {};
class Vector2DTypeParse : public BasicTypeParse<v::common::Vector<double, 2>> {};
class Vector4DTypeParse : public BasicTypeParse<v::common::Vector<double, 4>> {};
class Vector3DListTypeParse : public BasicTypeParse<std::vector<v::common::Vector<double, 3>>> {};
class Vector2DListTypeParse : public BasicTypeParse<std::vector<v::common::Vector<double, 2>>> {};
class Vector4DListTypeParse : public BasicTypeParse<std::vector<v::common::Vector<double, 4>>> {};
class RPYTypeParse : public BasicTypeParse<v::common::RPY> {};

}  // namespace control
}  // namespace rc
