/*
 * Passes the arguments to processMain when BRIX_HAVE_STARTUP is defined, and otherwise prints a
 * notice and returns 1.
 */
#include <cstdio>

#ifdef BRIX_HAVE_STARTUP
#include "control/startup/ProcessEntry.h"
int main(int argc, char** argv) { return rc::control::processMain(argc, argv); }
#else
int main(int, char**) {
    std::puts("brixcore: the start-up frame is not built yet");
    return 1;
}
#endif
