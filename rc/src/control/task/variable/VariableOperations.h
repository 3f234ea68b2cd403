#pragma once
// Setting the current value of an existing variable, as every channel does
// it (RPC's set_system_value_*, a script's set_value, the page's
// "setValueInit" with "only_value"): the name resolves as everywhere else
// ("n" the project's store, "dom.n" plug-in domain "dom"), the variable
// must exist, and the store takes the value only under the variable's own
// type code (else its record "Set global variables init value error").
// Variables are never created here.
//
// Threads: any; the store's lock covers every copy in or out.
#include <memory>
#include <string>

#include "control/filesystem/Variable.h"
#include "control/task/OperationResult.h"

namespace rc::control {

namespace variable_text {
inline constexpr const char* kNoSuchVariable = "No such variable";
}  // namespace variable_text

// The variable `name` names: its store, its name in the store and its
// record; `record` is null when there is no such variable.
struct FoundVariable {
    std::shared_ptr<Variable> store;
    std::string inner;
    std::shared_ptr<Variable::Data> record;
};
FoundVariable findVariable(const std::string& name);

// The store's answer for the new current value: 0, or the store's error
// code when the variable has another type code or went meanwhile. False,
// with `refusal` (argument 1, no such variable) and nothing changed, when
// the name names no variable.
bool setVariableValue(const std::string& name, const std::shared_ptr<Variable::Data>& value, int& answer,
                      OperationRefusal& refusal);

}  // namespace rc::control
