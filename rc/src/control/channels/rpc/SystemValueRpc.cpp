// The project's and the plug-in domains' variables over RPC, read and
// changed in their stores directly (no task). A name resolves as everywhere
// else ("n" the project's store, "dom.n" plug-in domain "dom"); the store's
// lock covers every copy in or out, so no reader sees a half-written text or
// list. Variables are never created or deleted here.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/channels/rpc/RPCRobotHandler.h"

namespace rc::rpc {

using rc::control::FileSystem;
using rc::control::Task;
using rc::control::Variable;

namespace {

// A copy of the named variable's record; false when the name resolves to no
// store or the store has no such variable.
bool copyVariable(const std::string& name, Variable::Data& out) {
    std::string inner;
    const std::shared_ptr<Variable> store = rc::control::getVariablePtr(name, inner);
    return store && store->copyValue(inner, out);
}

// The setters' shared path: 8 for a variable that does not exist, else the
// store's answer (0, or the raised error's code when the stored variable
// has another type code).
int32_t setVariable(const std::string& name, const std::shared_ptr<Variable::Data>& value) {
    std::string inner;
    const std::shared_ptr<Variable> store = rc::control::getVariablePtr(name, inner);
    if (!store || !store->findValue(inner)) return refusedParameters(__func__);
    return store->setValue(inner, value);
}

// Type codes of the values the setters write.
constexpr std::int32_t kBoolType = 0;
constexpr std::int32_t kNumberType = 1;
constexpr std::int32_t kTextType = 2;
constexpr std::int32_t kNumberListType = 3;

// What get_system_value_double answers for a variable that does not exist.
constexpr double kNoNumber = -1.0;

std::shared_ptr<Variable::Data> newValue(std::int32_t type) {
    auto data = std::make_shared<Variable::Data>();
    data->type = type;
    return data;
}

}  // namespace

// The getters answer the field they name whatever the variable's type code.
bool PRCRobotHandler::get_system_value_bool(const std::string& name) {
    Variable::Data v;
    return copyVariable(name, v) && v.boolValue;
}

double PRCRobotHandler::get_system_value_double(const std::string& name) {
    Variable::Data v;
    return copyVariable(name, v) ? v.doubleValue : kNoNumber;
}

void PRCRobotHandler::get_system_value_str(std::string& _return, const std::string& name) {
    Variable::Data v;
    _return = copyVariable(name, v) ? v.strValue : std::string();
}

void PRCRobotHandler::get_system_value_list(std::vector<double>& _return, const std::string& name) {
    Variable::Data v;
    if (copyVariable(name, v))
        _return = std::move(v.listValue);
    else
        _return.clear();
}

// The project's store only, under the whole name: no domain is resolved.
void PRCRobotHandler::get_system_value_lists(std::vector<std::vector<double>>& _return, const std::string& name) {
    _return.clear();
    const std::shared_ptr<Variable> store = FileSystem::getInstance()->getVariable();
    Variable::Data v;
    if (store && store->copyValue(name, v)) _return = std::move(v.listsValue);
}

int32_t PRCRobotHandler::set_system_value_bool(const std::string& name, const bool value) {
    auto data = newValue(kBoolType);
    data->boolValue = value;
    return setVariable(name, data);
}

int32_t PRCRobotHandler::set_system_value_double(const std::string& name, const double value) {
    auto data = newValue(kNumberType);
    data->doubleValue = value;
    return setVariable(name, data);
}

int32_t PRCRobotHandler::set_system_value_str(const std::string& name, const std::string& value) {
    auto data = newValue(kTextType);
    data->strValue = value;
    return setVariable(name, data);
}

int32_t PRCRobotHandler::set_system_value_list(const std::string& name, const std::vector<double>& value) {
    auto data = newValue(kNumberListType);
    data->listValue = value;
    return setVariable(name, data);
}

}  // namespace rc::rpc
