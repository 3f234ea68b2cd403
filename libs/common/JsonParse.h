#pragma once
// The one JSON reader of the controller's requests, documents and peer
// texts. Stateless; any thread. The document is the caller's and is only
// touched on success.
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

// How deep objects and arrays may nest in a text from outside: the
// outermost container is level 1. Requests and documents stay far below it;
// code that walks a parsed tree recursively relies on it.
constexpr unsigned kJsonMaxDepth = 64;

// Parses text[0, length) into doc. The parse never recurses: a text nested
// deeper than maxDepth is refused at the container that passes the bound,
// before more of it is read. White space may surround the value; anything
// else after it is an error. Integers become Int/Uint/Int64/Uint64 values by
// the same rules as rapidjson's; an integer beyond 64 bits and any number
// with a fraction or an exponent becomes the nearest double (a magnitude
// below the smallest denormal reads as zero). Errors, each with the byte offset where
// it was found:
//   the codes of rapidjson's reader for malformed text;
//   kParseErrorNumberTooBig for a number whose magnitude is beyond the
//   largest double;
//   kParseErrorTermination for a container nested deeper than maxDepth
//   (its offset is that of the bracket that passes the bound).
// The result converts to true on success. On failure doc is unchanged.
rapidjson::ParseResult parseJson(rapidjson::Document& doc, const char* text, std::size_t length,
                                 unsigned maxDepth = kJsonMaxDepth);

// The English text of a parseJson error, for a refusal's reason: rapidjson's
// own text, and "nested too deep" for the nesting bound.
const char* jsonErrorText(rapidjson::ParseErrorCode code);

}  // namespace common
}  // namespace v
