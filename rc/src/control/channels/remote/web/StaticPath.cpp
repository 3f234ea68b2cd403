/*
 * Turns the raw path of a browser request into a relative file name and picks a content type for
 * it. staticFilePath has decodeRequestPath undo the escapes first, runs its checks on the decoded
 * text and hands the name back through its out parameter. No state is kept between calls.
 */
#include "control/channels/remote/web/StaticPath.h"

#include <cctype>

namespace rc::control::web {

namespace {

// The caller must have tested the byte with isxdigit, since whatever is not a letter A to F is
// taken for a decimal digit.
unsigned char hexValue(unsigned char x) {
    if (x >= 'A' && x <= 'F') return static_cast<unsigned char>(x - 'A' + 10);
    if (x >= 'a' && x <= 'f') return static_cast<unsigned char>(x - 'a' + 10);
    return static_cast<unsigned char>(x - '0');
}

bool endsWith(const std::string& s, const char* tail, std::size_t n) {
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::string decodeRequestPath(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '?') break;
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%2e" gives 2 * 16 + 14 = 46, the byte of ".".
            out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                            hexValue(static_cast<unsigned char>(text[i + 2]))));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool staticFilePath(const std::string& resource, std::string& relative) {
    relative.clear();
    // Decoding comes before the checks, so "/%2e%2e/x" is seen as "/../x" and refused.
    const std::string path = decodeRequestPath(resource);
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // "..", "." and hidden names (the upload staging folder lies in the
        // interface folder).
        if (end > start && path[start] == '.') return false;
        start = end + 1;
    }
    // Drops repeated leading slashes: "//a/b.svg" becomes "a/b.svg", still relative when joined to
    // a folder.
    std::size_t first = path.find_first_not_of('/');
    relative = first == std::string::npos ? std::string("index.html") : path.substr(first);
    return true;
}

std::string staticContentType(const std::string& relative) {
    return endsWith(relative, ".svg", 4) ? std::string("image/svg+xml") : std::string();
}

}  // namespace rc::control::web
