#pragma once
// The one JSON reader of the controller's requests and documents. Stateless;
// any thread. The document is the caller's and is only touched on success.
//
// rapidjson's own full-precision number conversion reads some numbers wrong
// or crashes on them, so numbers are taken from the text as written and
// converted here, exactly (a double written with 17 significant digits reads
// back bit-identical). Include this from sources only: it brings rapidjson.
#include <cstddef>

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

namespace v {
namespace common {

// Parses text[0, length) into doc. Nesting depth is bounded by memory only,
// never by the stack. White space may surround the value; anything else after
// it is an error. Integers become Int/Uint/Int64/Uint64 values by the same
// rules as rapidjson's; an integer beyond 64 bits and any number with a
// fraction or an exponent becomes the nearest double (a magnitude below the
// smallest denormal reads as zero). Errors, each with the byte offset where
// it was found:
//   the codes of rapidjson's reader for malformed text;
//   kParseErrorNumberTooBig for a number whose magnitude is beyond the
//   largest double.
// The result converts to true on success. On failure doc is unchanged.
rapidjson::ParseResult parseJson(rapidjson::Document& doc, const char* text, std::size_t length);

}  // namespace common
}  // namespace v
