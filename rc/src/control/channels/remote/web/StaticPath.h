#pragma once
// The request paths of the browser ports' static file server, checked as
// text before anything touches the disk.
//
// A path is decoded as a form is ("+" a blank, "%XX" the byte in either
// case, a "%" without two hex digits kept as it is) up to its "?"; the
// decoded path must start with "/" and is refused when it holds a zero byte
// (a name the file system would cut short, so "/index.html%00.svg" would be
// served as index.html under the type of its tail), a segment that starts
// with "." ("..", ".", hidden names such as the upload staging folder's) or
// a backslash. "/" names "index.html". Whether the file lies inside the
// interface folder once links are followed is the server's check on disk.
//
// Pure functions, no allocation beyond the results'.
#include <string>

namespace rc::control::web {

// The form-style decoding above (stops at "?").
std::string decodeRequestPath(const std::string& text);

// The file the raw request path names, relative to the interface folder
// (never empty, no leading "/"); false when the path is refused.
bool staticFilePath(const std::string& resource, std::string& relative);

// The Content-Type the static server names for a file ("image/svg+xml" for
// ".svg", empty: none).
std::string staticContentType(const std::string& relative);

}  // namespace rc::control::web
