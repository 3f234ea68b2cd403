/*
 * Resolves a variable's name to its store and record, and hands a new current value to that store
 * once the record is known to exist.
 */
#include "control/task/variable/VariableOperations.h"

#include "control/filesystem/VariableName.h"

namespace rc::control {

FoundVariable findVariable(const std::string& name) {
    FoundVariable found;
    found.store = findVariablePtr(name, found.inner);
    if (found.store) found.record = found.store->findValue(found.inner);
    return found;
}

bool setVariableValue(const std::string& name, const std::shared_ptr<Variable::Data>& value, int& answer,
                      OperationRefusal& refusal) {
    const FoundVariable found = findVariable(name);
    if (!found.record) {
        refusal = {1, variable_text::kNoSuchVariable};
        return false;
    }
    // A refusal by the store still returns true; callers must look at `answer` as well.
    answer = found.store->setValue(found.inner, value);
    return true;
}

}  // namespace rc::control
