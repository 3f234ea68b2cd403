#include "control/task/FileHandler.h"

#include <chrono>
#include "rtt/Clock.h"

namespace rc {
namespace control {

FileHandler::FileHandler() {
    registerSubTypes<1, 7, 9, 10>();
    registerSubTypes<4, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13>();
    registerSubTypes<5, 1, 2, 3, 4, 5, 6, 7, 9, 10>();
    registerSubTypes<5, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20>();
    registerSubTypes<5, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30>();
    registerSubTypes<5, 31, 32, 33, 34, 35, 36, 37, 38, 39>();
    registerSubTypes<5, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49>();
    registerSubTypes<5, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59>();
    registerSubTypes<5, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69>();
    registerSubTypes<5, 70, 71, 72, 73, 74, 75, 76, 77>();
    registerSubTypes<5, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88>();
    registerSubTypes<5, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98>();
    registerSubTypes<5, 99, 100, 101, 102, 105, 106, 107, 108, 109, 110>();
    // 118 is shared by the servo-parameter read and write tasks.
    registerSubTypes<5, 111, 112, 113, 114, 115, 116, 117, 118, 120, 121, 122>();
    registerSubTypes<9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10>();
    registerSubTypes<10, 3, 8, 9>();
    registerSubTypes<11, 1, 7, 8, 9, 14, 19, 24, 25>();
    registerSubTypes<11, 26, 27, 28, 29, 30, 42, 46, 48>();
    registerSubTypes<11, 54, 59, 63, 76, 79, 84, 85, 104>();
    registerSubTypes<12, 5, 10>();
    registerSubTypes<13, 2, 3, 17>();
    registerSubTypes<15, 6, 7>();
    registerSubTypes<17, 1, 2, 3, 4>();
    registerSubTypes<18, 0, 1, 2>();
    registerSubTypes<19, 0, 1, 2, 3>();
    registerSubTypes<20, 1, 2, 3, 4, 5>();
    registerSubTypes<23, 0, 3, 4, 5, 8, 9, 10, 11, 12, 13>();
    registerDevice(-1);
    registerSourceFrom(-1);
    thread_ = std::thread([this] { runThread(); });
}

FileHandler::~FileHandler() { stopThread(); }

void FileHandler::runThread() {
    while (!stop_.load(std::memory_order_acquire)) {
        if (!takeTask(current_)) {
            waitForTask(kIdleWait);
            continue;
        }
        detail::runWorkerTask(*current_);
        current_.reset();
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(10));
    }
}

}  // namespace control
}  // namespace rc
