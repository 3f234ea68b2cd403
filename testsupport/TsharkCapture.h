#pragma once
// tshark for the wire tests: a capture of one interface for a test's span,
// and the readings of a capture file (written by it or by a peer): the
// frames a display filter selects, and what tshark finds wrong in them
// (malformed frames, expert warnings and errors).
//
// tshark runs in the network namespace of the calling process (a test in a
// namespace of its own captures there). Waits are on the wall clock: the
// capture's start and stop, never a figure a test asserts.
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
    // Ends the capture (tshark writes its last frames out first).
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
