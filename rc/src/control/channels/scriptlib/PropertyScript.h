#pragma once
// The "property" script library: robot programs build, read, write and nest
// the typed, observable properties of v::common.
//
// A Property object is a full userdata whose payload is one shared pointer
// to its property, under the registry metatable "Property" (whose __index is
// itself, so the methods are called with the colon). Several objects, and
// the maps and lists a property was added to, may share one property; __gc
// only drops the object's own reference.
//
// Twelve value types have a script form (PropertyMap, PropertyList, String,
// Int, Bool, Double, StringList, DoubleList, IntList, BoolList, Pose3D,
// Pose3DList); poses are stored in millimetres and degrees and seen by
// scripts in metres and radians. property.new with another type name makes
// nothing and returns its second argument; getValue of another type gives
// nil, setValue of one (or of a PropertyList) changes nothing.
//
// Errors: wrong argument kinds raise the interpreter's bad-argument error,
// as does a Pose3DList whose copy would take more than the host's script
// budget ("at most <budget> bytes of values expected": its entries may all
// be one pose table);
// "Parameter mismatch" (a pose table without exactly 6 numbers, translated)
// and "Property is not PropertyMap or PropertyList" (getProperty and
// addProperty on another type) are script errors of number 0 on the line
// of the call.
//
// Threading: the calling script's thread, with the host's interpreter mutex
// held. Values are read and written under the property's own lock, a
// container's map or list is taken under it and used after it.
#include <memory>
#include <string>

struct lua_State;
struct luaL_Reg;

namespace v::common {
class PropertyBase;
}  // namespace v::common

namespace rc::control {

// property.new(typeName, name)
int createProperty(lua_State* state);
// p:getValue()
int getValue(lua_State* state);
// p:setValue(value); a PropertyMap takes a Property object of type
// PropertyMap and shares its map.
int setValue(lua_State* state);
// p:getProperty(name): the member of that name as a new Property object, or nil.
int getProperty(lua_State* state);
// p:addProperty(child)
int addProperty(lua_State* state);
int auto_property_gc(lua_State* state);

// Registers the metatable "Property" and pushes the library table
// {new = createProperty}; an opener for luaL_requiref.
int luaOpenPropertyLib(lua_State* state);

// Pushes a new Property object that shares the property. The metatable must
// be registered (luaOpenPropertyLib) first.
void pushPropertyObject(lua_State* state, std::shared_ptr<v::common::PropertyBase> property);
// The property of the Property object at the argument position; raises the
// bad-argument error for anything else.
std::shared_ptr<v::common::PropertyBase> checkPropertyObject(lua_State* state, int position);
// The registered type name of the property ("" for an unregistered type).
std::string propertyTypeName(const v::common::PropertyBase& property);
// Writes the text and a line end to standard output, as both libraries
// trace what they convert and send.
void writeOutputLine(const std::string& text);

// What both libraries' openers do: registers the metatable `meta` of their
// objects with `methods` as its __index, sealed against programs
// (ScriptSandbox::sealMetatable), and pushes a new table of `functions`.
// Both lists end with {nullptr, nullptr}. Returns 1, the table pushed.
int openObjectLibrary(lua_State* state, const char* meta, const luaL_Reg* methods, const luaL_Reg* functions);

}  // namespace rc::control
