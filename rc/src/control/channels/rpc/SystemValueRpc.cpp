// The variables over RPC (class SystemValueRpc, SystemValueRpc.h).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/SystemValueRpc.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/task/variable/VariableOperations.h"

namespace rc::rpc {

using rc::control::FileSystem;
using rc::control::OperationRefusal;
using rc::control::Variable;

namespace {

// A copy of the named variable's record; false when the name resolves to no
// store or the store has no such variable.
bool copyVariable(const std::string& name, Variable::Data& out) {
    // The lookup splits the full name: it returns the store responsible and puts the variable's
    // name within that store in `inner`. The copy must therefore ask for `inner`, not `name`.
    std::string inner;
    const std::shared_ptr<Variable> store = rc::control::findVariablePtr(name, inner);
    return store && store->copyValue(inner, out);
}

// Two kinds of failure leave here: a refused operation goes through refusedParameters with its
// reason, while an operation that ran hands back the store's own answer, which may still be an
// error code.
int32_t setVariable(const std::string& name, const std::shared_ptr<Variable::Data>& value, const char* operation) {
    int answer = 0;
    OperationRefusal why;
    if (!rc::control::setVariableValue(name, value, answer, why)) return refusedParameters(operation, why.reason);
    return answer;
}

// Type codes of the values the setters write.
constexpr std::int32_t kBoolType = 0;
// These codes must agree with those the store compares. There is none for a list of lists, which
// can be read here but not set.
constexpr std::int32_t kNumberType = 1;
constexpr std::int32_t kTextType = 2;
constexpr std::int32_t kNumberListType = 3;

// What getDouble answers for a variable that does not exist.
constexpr double kNoNumber = -1.0;

// Fields other than the type keep their defaults; each setter then fills the one that belongs to
// its code.
std::shared_ptr<Variable::Data> newValue(std::int32_t type) {
    auto data = std::make_shared<Variable::Data>();
    data->type = type;
    return data;
}

}  // namespace

// False stands for a missing variable as well as for a stored false.
bool SystemValueRpc::getBool(const std::string& name) const {
    Variable::Data v;
    return copyVariable(name, v) && v.boolValue;
}

// A stored -1.0 looks the same as a missing variable, so this call cannot serve as a test for
// existence.
double SystemValueRpc::getDouble(const std::string& name) const {
    Variable::Data v;
    return copyVariable(name, v) ? v.doubleValue : kNoNumber;
}

std::string SystemValueRpc::getText(const std::string& name) const {
    Variable::Data v;
    return copyVariable(name, v) ? v.strValue : std::string();
}

// The move empties only the local copy `v`; the list in the store is untouched.
std::vector<double> SystemValueRpc::getList(const std::string& name) const {
    Variable::Data v;
    return copyVariable(name, v) ? std::move(v.listValue) : std::vector<double>();
}

std::vector<std::vector<double>> SystemValueRpc::getLists(const std::string& name) const {
    // Goes straight to the project's store, without the name resolution of copyVariable, so a name
    // with a domain is looked up literally.
    const std::shared_ptr<Variable> store = FileSystem::getInstance()->getVariable();
    Variable::Data v;
    // The explicit move is needed: a member of a local is not moved on return by itself, and the
    // nested lists would be copied again.
    if (store && store->copyValue(name, v)) return std::move(v.listsValue);
    return {};
}

// The setters differ only in type code, field and operation name. Code and field must match, as
// the value is read from the field its type stands for.
int32_t SystemValueRpc::setBool(const std::string& name, const bool value) const {
    auto data = newValue(kBoolType);
    data->boolValue = value;
    // The operation name is the RPC call's name, so that a refusal points to what the client
    // called.
    return setVariable(name, data, "set_system_value_bool");
}

int32_t SystemValueRpc::setDouble(const std::string& name, const double value) const {
    auto data = newValue(kNumberType);
    data->doubleValue = value;
    return setVariable(name, data, "set_system_value_double");
}

int32_t SystemValueRpc::setText(const std::string& name, const std::string& value) const {
    auto data = newValue(kTextType);
    data->strValue = value;
    return setVariable(name, data, "set_system_value_str");
}

// The list is copied into the new record, so the caller's argument need not outlive the call.
int32_t SystemValueRpc::setList(const std::string& name, const std::vector<double>& value) const {
    auto data = newValue(kNumberListType);
    data->listValue = value;
    return setVariable(name, data, "set_system_value_list");
}

// ---- the handler's calls ----

bool PRCRobotHandler::get_system_value_bool(const std::string& name) { return values_.getBool(name); }

double PRCRobotHandler::get_system_value_double(const std::string& name) { return values_.getDouble(name); }

// Thrift hands strings and lists back through `_return`, while a bool or a number is the return
// value itself.
void PRCRobotHandler::get_system_value_str(std::string& _return, const std::string& name) {
    _return = values_.getText(name);
}

void PRCRobotHandler::get_system_value_list(std::vector<double>& _return, const std::string& name) {
    _return = values_.getList(name);
}

void PRCRobotHandler::get_system_value_lists(std::vector<std::vector<double>>& _return, const std::string& name) {
    _return = values_.getLists(name);
}

int32_t PRCRobotHandler::set_system_value_bool(const std::string& name, const bool value) {
    return values_.setBool(name, value);
}

int32_t PRCRobotHandler::set_system_value_double(const std::string& name, const double value) {
    return values_.setDouble(name, value);
}

int32_t PRCRobotHandler::set_system_value_str(const std::string& name, const std::string& value) {
    return values_.setText(name, value);
}

int32_t PRCRobotHandler::set_system_value_list(const std::string& name, const std::vector<double>& value) {
    return values_.setList(name, value);
}

}  // namespace rc::rpc
