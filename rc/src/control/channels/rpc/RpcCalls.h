#pragma once
// The two calls every RPC operation ends in, shared by the operation
// families (one class per family, each generated method of the handler a
// one-line call into it). Light on purpose: no generated interface here, so
// a family's header stays cheap to include.
//
// Threads: any connection thread; neither holds a lock while a task runs.
#include <cstdint>
#include <memory>
#include <string>

namespace rc::control {
class Task;
}

namespace rc::rpc {

// Submits `task` from the RPC source (device and index -1); with `block` the
// task carries the block flag and the call returns its end state (or 5 when
// a blocking move enters its blend window), else the task's id at once.
int callAndExtractTaskRet(const std::shared_ptr<rc::control::Task>& task, bool block);

// An operation that refuses its own arguments before any task exists: the
// record "Task refused" naming `operation` and giving `reason` (the
// argument as the interface names it, its value and the rule, or a shared
// operation's reason) reaches get_last_error before the caller is
// answered; returns 8 for that answer.
int32_t refusedParameters(const char* operation, const std::string& reason);
// The same with the reason written from `format` (printf's); the text is
// cut at 255 bytes.
int32_t refusedBecause(const char* operation, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace rc::rpc
