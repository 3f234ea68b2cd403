// libFuzzer harness of the browser ports' static path check: the input is
// a raw request path. What the check accepts must be a plain relative name
// (not empty, no leading "/", no zero byte, no backslash, no segment that
// starts with ".") whose decoding is no longer than the request; anything
// else, or a sanitizer report, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/channels/remote/web/StaticPath.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string resource(reinterpret_cast<const char*>(data), size);
    require(rc::control::web::decodeRequestPath(resource).size() <= resource.size());
    std::string relative;
    if (!rc::control::web::staticFilePath(resource, relative)) {
        require(relative.empty());
        return 0;
    }
    require(!relative.empty() && relative.front() != '/');
    require(relative.find('\0') == std::string::npos && relative.find('\\') == std::string::npos);
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        require(end == start || relative[start] != '.');
        start = end + 1;
    }
    (void)rc::control::web::staticContentType(relative);
    return 0;
}
