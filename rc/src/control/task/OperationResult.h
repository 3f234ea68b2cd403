#pragma once
// What a shared operation gives the channel that called it: the task it built
// from checked arguments, or why it refused. Every channel answers a refusal
// in its own wire form from these two fields (RPC's ParameterMismatch with
// the "Task refused" record, a script's argument error, the websocket's error
// text), so the same request is refused for the same reason on every channel.
#include <memory>
#include <string>
#include <utility>

namespace rc::control {

struct OperationRefusal {
    int argument = 0;    // position of the argument at fault, from 1; 0: the request as a whole
    std::string reason;  // English text, as TaskRefusal::refuse takes it
};

template <class T>
struct Built {
    std::shared_ptr<T> task;  // null when refused
    OperationRefusal refusal;

    bool ok() const { return task != nullptr; }
    static Built refused(int argument, std::string reason) { return Built{nullptr, {argument, std::move(reason)}}; }
};

}  // namespace rc::control
