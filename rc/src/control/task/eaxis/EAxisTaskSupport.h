#pragma once
// What the external-axis parameter and scheme tasks share: the bus's axis
// controls, the family's error record, and the run and reply of a task that
// answers a list of names.
#include <string>
#include <vector>

namespace v::busdevice {
class EAxisControl;
}

namespace rc::control {

class Task;

namespace eaxistask {

// The bus's external-axis controls; none without a bus.
std::vector<v::busdevice::EAxisControl*> busAxes();
// The first of them called `name`, or null.
v::busdevice::EAxisControl* findAxis(const std::string& name);
// A record of this family: message and detail translated, category 0, pause;
// "<message>: <detail>" becomes the task's error text (the reply's "error").
void raise(Task& task, const char* message, const char* detail);

// Ends `task` Finished with `list` holding the names as a JSON array text,
// or, when that cannot be written, Error with "Get eaxis list error" raised
// and `list` empty.
void answerNames(Task& task, const std::vector<std::string>& names, std::string& list);
// The task's reply with `key` in "res": the list, "[]" while it is empty.
std::string namesReply(const Task& task, const char* key, const std::string& list);

}  // namespace eaxistask
}  // namespace rc::control
