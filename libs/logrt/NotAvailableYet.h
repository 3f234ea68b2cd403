#pragma once
// Reports, once per process for each missing component, that something the
// caller needs is not built yet: "<what>: not available yet". The caller then takes
// its "nothing configured" branch; the report never stands in for success.
//
// Header-only, so that every library may report without linking the logging
// library. Ownership: a reporter is a static object of its caller (what must
// outlive it). Threading: report may be called from any thread at once; only
// the first call of a reporter writes. That first call writes synchronously
// (one line), so real-time code reports from its set-up or wiring, not from
// its cycle. The writer is replaced only while no report runs (tests).
#include <atomic>
#include <cstdio>

namespace v::logrt {

class NotAvailableYet {
public:
    // Writes one report line.
    using Writer = void (*)(const char* what);

    // what: the missing component as the log line names it.
    constexpr explicit NotAvailableYet(const char* what) : what_(what) {}
    NotAvailableYet(const NotAvailableYet&) = delete;
    NotAvailableYet& operator=(const NotAvailableYet&) = delete;

    // true for the one call that wrote the report.
    bool report() { return report(reported_, what_); }
    bool reported() const { return reported_.load(std::memory_order_relaxed); }

    // The same with a flag of the caller's own.
    static bool report(std::atomic<bool>& once, const char* what) {
        if (once.exchange(true, std::memory_order_relaxed)) return false;
        writer()(what);
        return true;
    }

    // The writer of every report; standard error unless replaced.
    static Writer& writer() {
        static Writer w = &writeToStderr;
        return w;
    }

    static void writeToStderr(const char* what) { std::fprintf(stderr, "%s: not available yet\n", what); }

private:
    const char* what_;
    std::atomic<bool> reported_{false};
};

}  // namespace v::logrt
