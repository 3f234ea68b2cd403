// libFuzzer harness of the command port's splitter: any bytes a client may
// send on port 2000, cut into reads as TCP may deliver them, go through the
// CommandSplitter the port uses, with the mode switched as the session
// switches it (an accepted "<start>" enters script mode, the text "<end>"
// closes leaves it). The first input byte seeds the read sizes (1 to 256,
// or one read up to the port's 8192), the rest is the stream. A finding:
// a sanitizer report, more bytes held than a command and one read, a
// command with a line end or over the bound or holding "<start>", upload
// text holding a marker, or a piece that takes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/channels/remote/port/CommandSplitter.h"

namespace {

using rc::control::CommandSplitter;

void check(bool holds) {
    if (!holds) std::abort();
}

bool hasLineEnd(const std::string& text) {
    return text.find_first_of(std::string("\n\r\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    constexpr std::size_t kRead = 8192;
    std::uint32_t seed = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    CommandSplitter splitter;
    bool scriptMode = false;
    while (left > 0) {
        std::size_t n = left;
        if (seed % 4 != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<std::size_t>(left, 1 + (seed >> 16) % 256);
        }
        n = std::min(n, kRead);
        const std::size_t heldBefore = splitter.held();
        splitter.feed(bytes, n);
        check(splitter.held() <= heldBefore + n);
        bytes += n;
        left -= n;
        CommandSplitter::Piece piece;
        std::size_t pieces = 0;
        while (splitter.next(scriptMode, piece)) {
            check(++pieces <= heldBefore + n + 1);
            switch (piece.kind) {
                case CommandSplitter::Kind::Command:
                    check(!piece.text.empty() && !hasLineEnd(piece.text));
                    check(piece.text.size() <= CommandSplitter::kMaxCommand);
                    check(piece.text.find(CommandSplitter::kStartMark) == std::string::npos);
                    break;
                case CommandSplitter::Kind::Overlong:
                    check(piece.text.empty());
                    break;
                case CommandSplitter::Kind::ScriptStart:
                    // Even reads refuse the upload (the robot is not ready):
                    // the rest of the read is dropped.
                    if (seed % 2 == 0) {
                        splitter.dropPending();
                    } else {
                        scriptMode = true;
                    }
                    break;
                case CommandSplitter::Kind::ScriptText:
                    check(scriptMode);
                    check(piece.text.find(CommandSplitter::kEndMark) == std::string::npos);
                    check(piece.text.find(CommandSplitter::kStartMark) == std::string::npos);
                    check(piece.end || !piece.text.empty());
                    if (piece.end) scriptMode = false;
                    break;
            }
        }
        // What waits is a command that may still grow (bounded), or the
        // tail of an upload that may begin a marker.
        check(splitter.held() <= (scriptMode ? std::strlen(CommandSplitter::kStartMark) : CommandSplitter::kMaxCommand));
    }
    return 0;
}
