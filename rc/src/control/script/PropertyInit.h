#pragma once

namespace rc {
namespace control {

// Registers the 21 property value types and, right after each, its value
// parser, in id order ("PropertyMap" 0 ... "RPY" 20), so that every parser's
// id equals its type's id. Call on the main thread, before any typed
// property exists and while nothing else registers types or parsers; a
// later call leaves the types registered before as they are.
void registerPropertyTypes();

}  // namespace control
}  // namespace rc
