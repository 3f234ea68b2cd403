// Sanitizer settings of every harness, also when run by hand: undefined
// behaviour stops the run like a crash, except where fuzz/ubsan.supp says the
// report is a library's own harmless one (checks are recoverable only so that
// the suppressions apply).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" BRIX_SOURCE_DIR "/fuzz/ubsan.supp";
}
