// Sanitizer settings of every test executable and fuzz harness, also when run
// by hand: undefined behaviour stops the run like a crash, except where
// testsupport/ubsan.supp names a library's own harmless report (clang builds
// keep the checks recoverable only so that the suppressions can apply).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" BRIX_SOURCE_DIR "/testsupport/ubsan.supp";
}
