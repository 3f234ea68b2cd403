#pragma once
// What the mode-switching tasks share: the safety control they ask, the
// mode error record they raise, and the reading of their one request key.
//
// Threading: safetyControl and raiseModeError run on the arm cycle's thread
// and allocate nothing (the texts are translated into fixed buffers);
// readModeRequest runs where the task is made.
#include <string>

namespace v::busdevice {
class SafetyControl;
}

namespace rc::control {

class Task;

class ModeTaskSupport {
public:
    ModeTaskSupport() = delete;

    // Category and number of every refusal of a mode switch (0x00050001).
    static constexpr unsigned kErrorCategory = 5;
    static constexpr unsigned kErrorNumber = 1;

    // The first safety control of the bus control, or null before the bus
    // controls exist (or without a safety board).
    static v::busdevice::SafetyControl* safetyControl();

    // Raises the mode error record: pause reaction, recorded, no archive,
    // no pop-up; title and detail translated. The detail, a text of static
    // storage, becomes the task's reason; raised before the task ends.
    static void raiseModeError(Task& task, const char* title, const char* detail);

    // The "mode" of the request's "req" as an integer (0 when "req" or the
    // key is absent). Throws std::logic_error for a text that is no JSON
    // object, a "req" that is no object or a "mode" that is not an integer.
    static int integerMode(const std::string& text);
    // The "mode" as a switch: true only for the JSON literal true.
    static bool flagMode(const std::string& text);
};

}  // namespace rc::control
