/*
 * Polls a server's probe until it settles, the limit passes or a stop is requested, and remembers
 * each front end that did not open. The ready line is built from that list, so it covers only the
 * checks made before it.
 */
#include "control/startup/FrontEnds.h"

#include <cstdio>
#include <thread>

#include <spdlog/spdlog.h>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/startup/StopSignal.h"

namespace rc::control {

namespace {

constexpr std::chrono::milliseconds kProbePause{2};

}  // namespace

bool FrontEnds::check(const std::string& name, int port, const std::function<Probe()>& probe) {
    const auto end = std::chrono::steady_clock::now() + kSettleLimit;
    Probe state = probe();
    // A stop ends the wait: the start-up meets it at its next step.
    while (state == Probe::kPending && std::chrono::steady_clock::now() < end && !StopSignal::requested()) {
        std::this_thread::sleep_for(kProbePause);
        state = probe();
    }
    // Tested after the loop, so a server that opens on the last probe still counts; one still
    // pending is handled as closed.
    if (state == Probe::kOpen) return true;

    const std::string frontEnd = name + " " + std::to_string(port);
    closed_.push_back(frontEnd);
    const char* why = state == Probe::kPending ? "it did not listen within 5 s" : "it could not be bound";
    const std::string title = Globalization::T("Port cannot be opened");
    const RCError record(0, 1, kPortClosedError, title.c_str(), frontEnd.c_str(), RCError::NONE, true, false, "", 0,
                         false);
    std::fprintf(stderr, "brixcore: %s cannot be opened (%s; is another program or controller using it?)\n",
                 frontEnd.c_str(), why);
    std::fflush(stderr);
    // spdlog::get returns null when no logger has that name; the log line is then skipped.
    if (auto log = spdlog::get("global_logger")) log->error("{} cannot be opened: {}", frontEnd, why);
    return false;
}

std::string FrontEnds::readyLine(const std::string& ready) const {
    if (closed_.empty()) return ready;
    std::string line = ready + "; front ends closed: ";
    // The separator precedes every entry but the first: "a 1" and "b 2" give "a 1, b 2".
    for (std::size_t i = 0; i < closed_.size(); ++i) line += (i == 0 ? "" : ", ") + closed_[i];
    return line;
}

}  // namespace rc::control
