#pragma once
// "safetyWriteRom5in1" (10/9): the 5-in-1 safety board's counterpart of
// "safetyWriteRom", with "safetyWriteRomRt5in1" (SafetyWriteRomRt5in1Task)
// as the cycle task (steps, ends and errors: SafetyRomWriteFile). Its
// request is the envelope alone; the record to write is the 5-in-1 safety
// document's downloaded record at run time, and the document (safety_2.json)
// stores and saves it.
//
// This program has no 5-in-1 safety document yet: the run finds no record
// to write, says so once in the process log ("not available yet") and ends
// Error without submitting the cycle task, so that neither the board's ROM
// nor its monitors take a configuration that safety_2.json would not hold.
//
// Ownership and threading: as SafetyRomWriteFile.
#include <atomic>
#include <memory>
#include <string>

#include "control/task/safety/SafetyRomWriteFile.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"

namespace rc::control {

extern template class SafetyRomWriteFile<SafetyWriteRomRt5in1Task, 9>;

class SafetyWriteRom5in1Task final : public SafetyRomWriteFile<SafetyWriteRomRt5in1Task, 9> {
public:
    // Result of commit without the document.
    static constexpr int kNotAvailable = -2;

    SafetyWriteRom5in1Task() = default;
    SafetyWriteRom5in1Task(const SafetyWriteRom5in1Task&) = default;

    std::string getDescribe() override { return "SafetyWriteRom5in1Task"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<SafetyWriteRom5in1Task>(*this); }

protected:
    bool takeRunRecord() override;
    int commit() override { return kNotAvailable; }

private:
    static std::atomic<bool> s_said_document;
};

}  // namespace rc::control
