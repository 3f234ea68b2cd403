#include "control/startup/ProcessEntry.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "control/startup/StartControl.h"
#include "rtt/Logger.h"
#include "rtt/OsMain.h"

namespace rc::control {

int ORO_main_impl(int argc, char** argv) {
    sync();
    StartControl start_control;
    start_control.run(argc, argv);
}

int processMain(int argc, char** argv) {
    using namespace RTT::os;
    const char* prog = argc > 0 && argv[0] ? argv[0] : "brixcore";
    __os_init(argc, argv);
    int result = 0;
    {
        RTT::Logger::In in(std::string(prog) + "::main()");
        if (__os_checkException(argc, argv)) {
            try {
                result = ORO_main_impl(argc, argv);
            } catch (const std::exception& e) {
                __os_printException(prog, e);
                result = -1;
            } catch (...) {
                __os_printFailure(prog);
                result = -1;
            }
        } else {
            result = ORO_main_impl(argc, argv);
        }
    }
    __os_exit();
    return result;
}

}  // namespace rc::control
