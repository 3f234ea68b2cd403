#pragma once
// Process entry support of the component layer: what a program's main runs
// around its own entry function (exception reporting and the --nocatch
// switch).
#include <exception>

namespace RTT {
namespace os {

// Prepares the layer for the process (names the main thread).
int __os_init(int argc, char** argv);
// Non-zero unless the command line holds "--nocatch": then exceptions are
// left uncaught, so a debugger stops where they are thrown.
int __os_checkException(int argc, char** argv);
void __os_printException(const char* prog, const std::exception& e);
void __os_printFailure(const char* prog);
void __os_exit();

}  // namespace os
}  // namespace RTT
