#pragma once
// The "component" script library: a robot program opens a named connection
// to an external task service, calls a function there with a PropertyMap
// property as its argument and receives a PropertyMap property back.
//
// A component object is a full userdata whose payload is one shared pointer
// to a KestrelComponent of the process-wide registry, under the registry
// metatable "component" (__index itself). The registry keeps its own
// reference: __gc only drops the object's, and close leaves the entry, so a
// later component.new with the same name, host and port reconnects it.
//
// Script forms:
//   component.new(name, host, port)  port a whole number 0..65535; the
//       registry entry is made (or replaced) and connected; a failed
//       connection raises "component open failed" (the entry stays).
//   c:call(functionName, map)  sends {"<map's name>": <map's JSON form>}
//       and returns the reply's "ret" as a PropertyMap object named "ret";
//       a failure of the call (transport, protocol, the service's own
//       exception) and a reply with no usable "ret" map are script errors.
//   c:close()
// Errors are script errors of number 0, raised as they stand, on the line
// of the call; wrong argument kinds raise the bad-argument error.
//
// Threading: the calling script's thread. Every wait (opening: up to the
// connect time-out and the 200 ms settle, and for a connected link its
// probe; a call: up to the link's send and receive time-outs; closing:
// 200 ms; each also for a link another caller is using; all but the open
// and the settles end at the program's stop) runs with the host's
// interpreter mutex given up, so the program's other script threads and the
// owner's hook go on meanwhile.
struct lua_State;

namespace rc::control {

int component_create(lua_State* state);
int component_call(lua_State* state);
int component_close(lua_State* state);
int auto_component_gc(lua_State* state);

// Registers the metatable "component" and pushes the library table
// {new = component_create}; an opener for luaL_requiref. Calls return
// Property objects: the "property" library must be opened as well.
int luaOpenComponentLib(lua_State* state);

}  // namespace rc::control
