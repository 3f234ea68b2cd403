// Sanitizer settings of every test executable and fuzz harness, also when run
// by hand: undefined behaviour stops the run like a crash, except where
// testsupport/ubsan.supp names a library's own harmless report (clang builds
// keep the checks recoverable only so that the suppressions can apply).
#include <cstdlib>
#include <string>

#define BRIX_UBSAN_DEFAULTS \
    "halt_on_error=1:print_stacktrace=1:suppressions=" BRIX_SOURCE_DIR "/testsupport/ubsan.supp"

extern "C" const char* __ubsan_default_options() { return BRIX_UBSAN_DEFAULTS; }

namespace {
// The programs a test starts (the controller binary above all) have no
// defaults compiled in: they get the same ones through the environment they
// inherit, so that a suppressed report never lands in the output a test
// reads from them, however the test was started. Options the runner set
// follow and so still win.
struct ChildSanitizerOptions {
    ChildSanitizerOptions() {
        std::string options = BRIX_UBSAN_DEFAULTS;
        const char* given = std::getenv("UBSAN_OPTIONS");
        if (given != nullptr && *given != '\0' && options != given) options += std::string(":") + given;
        ::setenv("UBSAN_OPTIONS", options.c_str(), 1);
    }
} const g_child_sanitizer_options;
}  // namespace
