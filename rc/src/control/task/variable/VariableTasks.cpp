/*
 * Turns the variable requests into calls on the variable stores. Each fromString() applies the
 * common header, then parses the same text again for its own "req" fields and throws
 * std::logic_error when they do not fit. run() later finds the store, makes one call on it and
 * ends the task with Finished or Error, putting a reason in the reply on failure. Listing differs:
 * it ends Finished in either case and adds the document to the reply.
 */
#include "control/task/variable/VariableTasks.h"

#include <rapidjson/document.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PluginVariable.h"
#include "control/filesystem/Variable.h"
#include "control/filesystem/VariableName.h"
#include "control/task/RequestJson.h"

namespace rc::control {

namespace {

using rapidjson::Value;

// Typed access to the request's members, with failures prefixed by the task's name. The accessors
// differ in what a missing member means: text() refuses it, while optionalText(), int32() and
// flag() fall back to empty, 0 and false.
struct RequestReader {
    const char* task;

    // Being noreturn, it lets the accessors use a pointer or value right after their check without
    // a further branch.
    [[noreturn]] void fail(const std::string& why) const { throw std::logic_error(std::string(task) + ": " + why); }

    // The result points into `doc`, so the document must outlive it. The object checks come before
    // each member lookup because rapidjson requires an object there.
    const Value& req(const rapidjson::Document& doc) const {
        if (!doc.IsObject()) fail("the request is not a JSON object");
        auto it = doc.FindMember("req");
        if (it == doc.MemberEnd() || !it->value.IsObject()) fail("no \"req\" object");
        return it->value;
    }
    static const Value* find(const Value& obj, const char* key) {
        auto it = obj.FindMember(key);
        return it == obj.MemberEnd() ? nullptr : &it->value;
    }
    // Copies by length, so a zero character inside the text does not cut it short.
    std::string text(const Value& obj, const char* key) const {
        const Value* v = find(obj, key);
        if (v == nullptr || !v->IsString()) fail(std::string("\"") + key + "\" is not a string");
        return std::string(v->GetString(), v->GetStringLength());
    }
    // Only absence gives the empty text; a member that is present but not a string, null included,
    // still fails.
    std::string optionalText(const Value& obj, const char* key) const {
        return find(obj, key) == nullptr ? std::string() : text(obj, key);
    }
    // A missing "type" becomes 0, the code of a bool. 2147483648 and 1.0 are both refused, the
    // first for its range and the second because it parses as a double.
    std::int32_t int32(const Value& obj, const char* key) const {
        const Value* v = find(obj, key);
        if (v == nullptr) return 0;
        if (!v->IsInt()) fail(std::string("\"") + key + "\" is not a 32-bit integer");
        return v->GetInt();
    }
    // Does not fail: 1 or "true" count as false, like a missing member.
    static bool flag(const Value& obj, const char* key) {
        const Value* v = find(obj, key);
        return v != nullptr && v->IsTrue();
    }
    double number(const Value& v) const {
        if (!v.IsNumber()) fail("\"value\" holds something that is not a number");
        return v.GetDouble();
    }
    std::vector<double> numbers(const Value& v) const {
        if (!v.IsArray()) fail("\"value\" holds something that is not an array");
        std::vector<double> out;
        for (const Value& e : v.GetArray()) out.push_back(number(e));
        return out;
    }
    // Takes a pointer so that a missing "value" and one of the wrong kind end in the same error.
    const Value& array(const Value* v) const {
        if (v == nullptr || !v->IsArray()) fail("\"value\" is not an array");
        return *v;
    }
};

// "value" by the type code into the current (only_value) or initial members.
void readValue(const RequestReader& r, const Value& req, Variable::Data& d, bool current) {
    // May be null, and each kind decides what that means: false for a bool, 0.0 for a number, a
    // failure for text and the lists.
    const Value* v = RequestReader::find(req, "value");
    // The kind follows from the type code, so `d.type` must be set before this function is called.
    switch (Variable::kind(d.type)) {
        case Variable::Kind::Bool:
            (current ? d.boolValue : d.boolValueInit) = v != nullptr && v->IsTrue();
            break;
        case Variable::Kind::Number:
            (current ? d.doubleValue : d.doubleValueInit) = v == nullptr ? 0.0 : r.number(*v);
            break;
        case Variable::Kind::Text:
            (current ? d.strValue : d.strValueInit) = r.text(req, "value");
            break;
        case Variable::Kind::NumberList:
            (current ? d.listValue : d.listValueInit) = r.numbers(r.array(v));
            break;
        case Variable::Kind::NumberLists: {
            auto& out = current ? d.listsValue : d.listsValueInit;
            out.clear();
            for (const Value& inner : r.array(v).GetArray()) out.push_back(r.numbers(inner));
            break;
        }
        case Variable::Kind::BoolList: {
            auto& out = current ? d.boolListValue : d.boolListValueInit;
            out.clear();
            // Elements that are not true become false without an error, so [true, 1, "x"] gives
            // true, false, false. The number and text lists refuse a wrong element instead.
            for (const Value& e : r.array(v).GetArray()) out.push_back(e.IsTrue());
            break;
        }
        case Variable::Kind::TextList: {
            auto& out = current ? d.strListValue : d.strListValueInit;
            out.clear();
            for (const Value& e : r.array(v).GetArray()) {
                if (!e.IsString()) r.fail("\"value\" holds something that is not a string");
                out.emplace_back(e.GetString(), e.GetStringLength());
            }
            break;
        }
        case Variable::Kind::None:
            break;
    }
}

// The store the name resolves to, or null (the task then ends 6). Only an
// add creates a missing plug-in domain.
std::shared_ptr<Variable> resolve(const std::string& name, std::string& inner, bool adds) {
    return adds ? getVariablePtr(name, inner) : findVariablePtr(name, inner);
}

// The end from the store's status, its reason in the reply on failure.
void endByStatus(Task& task, int status, const std::string& reason) {
    // The reason is stored before the task ends, so that whoever sees the end finds the reason in
    // place.
    if (status != 0) task.setErrorCode(reason);
    task.setToEnd(status == 0 ? Task::Finished : Task::Error);
}

constexpr const char* kNotAName = "not a variable name";

void refuseName(Task& task) {
    task.setErrorCode(kNotAName);
    task.setToEnd(Task::Error);
}

}  // namespace

// Order matters here: the type selects how "value" is read, and only_value selects whether it
// lands in the current or the initial members, so both are settled before readValue().
void VariableRequest::read(const std::string& text, const char* task, bool withOnlyValue) {
    const RequestReader r{task};
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    const Value& req = r.req(doc);
    name = r.text(req, "name");
    // A new object for each request, so a task copy that shares the earlier data does not see it
    // change.
    data = std::make_shared<Variable::Data>();
    data->type = r.int32(req, "type");
    data->persistent = RequestReader::flag(req, "persistent");
    only_value = withOnlyValue && RequestReader::flag(req, "only_value");
    data->desc = r.optionalText(req, "desc");
    readValue(r, req, *data, only_value);
}

void AddValueTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    // Read into a local first: if the body is refused, the task's own name and data stay as they
    // were.
    VariableRequest request;
    request.read(text, "addValue", false);
    name = request.name;
    data = request.data;
}

void AddValueTask::run(void*) {
    std::string inner;
    const std::shared_ptr<Variable> store = resolve(name, inner, true);
    if (!store) return refuseName(*this);
    std::string reason;
    // `reason` is passed on by reference, so endByStatus() reads it after the store has filled it,
    // whatever order the arguments are evaluated in. By value it could be copied while still
    // empty.
    endByStatus(*this, store->addValue(inner, data, &reason), reason);
}

void SetValueInitTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    VariableRequest request;
    request.read(text, "setValueInit", true);
    name = request.name;
    data = request.data;
    only_value = request.only_value;
}

void SetValueInitTask::run(void*) {
    std::string inner;
    const std::shared_ptr<Variable> store = resolve(name, inner, false);
    if (!store) return refuseName(*this);
    std::string reason;
    // Must match the choice made when parsing: with only_value the request's value sits in the
    // current members, which setValue() is to store, otherwise in the initial ones.
    endByStatus(*this, only_value ? store->setValue(inner, data, &reason) : store->setValueInit(inner, data, &reason),
                reason);
}

void DeleteValueTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    const RequestReader r{"deleteValue"};
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    name = r.text(r.req(doc), "name");
}

void DeleteValueTask::run(void*) {
    std::string inner;
    const std::shared_ptr<Variable> store = resolve(name, inner, false);
    if (!store) return refuseName(*this);
    std::string reason;
    endByStatus(*this, store->deleteValue(inner, &reason), reason);
}

void GetValueListTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    const RequestReader r{"getValueList"};
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    // "name" may be missing, which selects the project's store, but "req" itself must still be an
    // object, if only {}.
    domain = r.optionalText(r.req(doc), "name");
}

void GetValueListTask::run(void*) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    // A listing names a domain only to read it: an unknown one answers an
    // empty document and is not created (it would be saved with the project).
    const std::shared_ptr<Variable> store =
        domain.empty() ? fs->getVariable() : fs->getPluginVariable()->findVariable(domain);
    if (store) {
        store->getValueList(list);
    } else {
        // An unknown domain is listed through a temporary store without variables, so its answer
        // has the same form as that of a real but empty one.
        Variable empty;
        empty.getValueList(list);
    }
    setToEnd(Finished);
}

// Splices the document into the base reply: from ..."error":""}} the last two braces are cut,
// ,"list":{...} is added and the braces are put back. This relies on "res" being the last member
// of the base reply.
std::string GetValueListTask::toString() {
    std::string out = Task::toString();
    // The base answer ends with the close of "res" and of the whole object.
    out.resize(out.size() - 2);
    out += ",\"list\":";
    // The document goes in as raw JSON, not as a quoted string. Before run() it is empty, and {}
    // keeps the reply valid.
    out += list.empty() ? "{}" : list;
    out += "}}";
    return out;
}

void DeleteValueDomainTask::fromString(const std::string& text) {
    applyRequestHeader(parseRequestHeader(text));
    const RequestReader r{"deleteValueDomain"};
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    domain = r.text(r.req(doc), "name");
}

void DeleteValueDomainTask::run(void*) {
    // The name goes to deleteDomain() whole, without splitting at a dot. The reason is fixed text,
    // as the call hands back just a status, and is ignored when that is 0.
    endByStatus(*this, FileSystem::getInstance()->getPluginVariable()->deleteDomain(domain), "no such domain");
}

}  // namespace rc::control
