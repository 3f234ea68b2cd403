#pragma once
// tshark for the wire tests: a capture of one interface for a test's span,
// and the readings of a capture file (written by it or by a peer): the
// frames a display filter selects, and what tshark finds wrong in them
// (malformed frames, expert warnings and errors).
//
// tshark runs in the network namespace of the calling process (a test in a
// namespace of its own captures there). Waits are on the wall clock: the
// capture's start and stop, never a figure a test asserts.
#include <chrono>
#include <string>

namespace brix::test {

// tshark's summary lines (one per frame, numeric addresses) of the frames
// of `file` that the display filter `display` selects; "" when none.
std::string tsharkLines(const std::string& file, const std::string& display);
// How many frames of `file` the display filter selects.
int tsharkCount(const std::string& file, const std::string& display);
// The frames among those `display` selects (all frames when it is empty)
// that tshark finds malformed or warns about, one line each, at most
// `limit` characters: "" when all is well.
std::string tsharkFindings(const std::string& file, const std::string& display = "", std::size_t limit = 2000);

// Waits until a running capture into `file` has written out every frame
// sent before the call: tshark holds frames back for a while (the kernel's
// ring, its own buffer), and a capture stopped at once loses the last.
// Done when the file holds a frame stamped after the call (the link is
// busy), or when it has not grown for a second (the link is quiet), or
// after `limit`.
void awaitCapture(const std::string& file, std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

class TsharkCapture {
public:
    // Starts tshark on `interface` (with the capture filter `captureFilter`
    // unless it is empty) writing `file`, and returns once the file has its
    // header or 10 s have passed (started() tells which).
    TsharkCapture(const std::string& interface, const std::string& file, const std::string& captureFilter = "");
    // Stops the capture and removes its file.
    ~TsharkCapture();
    TsharkCapture(const TsharkCapture&) = delete;
    TsharkCapture& operator=(const TsharkCapture&) = delete;

    bool started() const;
    // Ends the capture once it holds every frame sent before the call
    // (awaitCapture).
    void stop();
    const std::string& file() const { return file_; }

    std::string lines(const std::string& display) const { return tsharkLines(file_, display); }
    int count(const std::string& display) const { return tsharkCount(file_, display); }
    std::string findings(const std::string& display = "", std::size_t limit = 2000) const {
        return tsharkFindings(file_, display, limit);
    }

private:
    std::string file_;
    int pid_ = -1;
};

}  // namespace brix::test
