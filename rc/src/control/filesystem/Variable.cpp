#include "control/filesystem/Variable.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "control/base/RCError.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

namespace {

using jsonutil::Allocator;
using jsonutil::Value;

// Raises a recorded category-1 error with translated texts; returns its code.
// The record's detail is the reason a caller is given.
int raiseVariableError(std::uint32_t number, const char* title, const char* detail, std::string* reason) {
    const std::string t = fsdetail::tr(title);
    const std::string d = fsdetail::tr(detail);
    if (reason != nullptr) *reason = d;
    const RCError err(0, 1, number, t.c_str(), d.c_str(), RCError::NONE, true, false, "", 0, false);
    return static_cast<int>(err.code);
}

int raiseSetError(std::string* reason) {
    return raiseVariableError(Variable::kSetError, "Set global variables init value error",
                              "Variable does not exist or type not match", reason);
}

constexpr const char* kFull = "Variables hold their most bytes";

// The bytes the values of every store hold together (Variable::kMaxBytes).
std::atomic<std::size_t> g_bytes{0};

std::size_t textBytes(const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const std::string& t : texts) n += t.size();
    return n;
}

std::size_t listsBytes(const std::vector<std::vector<double>>& lists) {
    std::size_t n = 0;
    for (const auto& inner : lists) n += inner.size() * sizeof(double);
    return n;
}

// What one form of a value counts for.
std::size_t currentBytes(const Variable::Data& d) {
    return d.strValue.size() + d.listValue.size() * sizeof(double) + listsBytes(d.listsValue) +
           d.boolListValue.size() + textBytes(d.strListValue);
}
std::size_t initialBytes(const Variable::Data& d) {
    return d.strValueInit.size() + d.listValueInit.size() * sizeof(double) + listsBytes(d.listsValueInit) +
           d.boolListValueInit.size() + textBytes(d.strListValueInit);
}

// What a variable's name and record count for.
std::size_t entryBytes(const std::string& name, const Variable::Data& d) {
    return name.size() + d.desc.size() + currentBytes(d) + initialBytes(d);
}

// A number has no JSON form when it is not finite: such a value is written
// as null, which reads back as 0.
Value numberValue(double v) { return std::isfinite(v) ? Value(v) : Value(rapidjson::kNullType); }

Value numberList(const std::vector<double>& list, Allocator& a) {
    Value out(rapidjson::kArrayType);
    for (double v : list) out.PushBack(numberValue(v), a);
    return out;
}

// The value of one form (current or initial) in the JSON form of `kind`.
struct Form {
    const bool& b;
    const double& d;
    const std::string& s;
    const std::vector<double>& list;
    const std::vector<std::vector<double>>& lists;
    const std::vector<bool>& bools;
    const std::vector<std::string>& texts;
};

Value formValue(Variable::Kind kind, const Form& f, Allocator& a) {
    switch (kind) {
        case Variable::Kind::Bool:
            return Value(f.b);
        case Variable::Kind::Number:
            return numberValue(f.d);
        case Variable::Kind::Text:
            return jsonutil::stringValue(f.s, a);
        case Variable::Kind::NumberList:
            return numberList(f.list, a);
        case Variable::Kind::NumberLists: {
            Value out(rapidjson::kArrayType);
            for (const auto& inner : f.lists) out.PushBack(numberList(inner, a), a);
            return out;
        }
        case Variable::Kind::BoolList: {
            Value out(rapidjson::kArrayType);
            for (bool v : f.bools) out.PushBack(Value(v), a);
            return out;
        }
        case Variable::Kind::TextList: {
            Value out(rapidjson::kArrayType);
            for (const std::string& v : f.texts) out.PushBack(jsonutil::stringValue(v, a), a);
            return out;
        }
        case Variable::Kind::None:
            break;
    }
    return Value(rapidjson::kNullType);
}

// Readers of one member: a missing member, or one of another JSON kind,
// reads as the empty value of the form (only JSON true is true).
double readNumber(const Value* v) { return v != nullptr && v->IsNumber() ? v->GetDouble() : 0.0; }

std::vector<double> readNumbers(const Value* v) {
    std::vector<double> out;
    if (v == nullptr || !v->IsArray()) return out;
    for (const Value& e : v->GetArray()) out.push_back(readNumber(&e));
    return out;
}

struct MutableForm {
    bool& b;
    double& d;
    std::string& s;
    std::vector<double>& list;
    std::vector<std::vector<double>>& lists;
    std::vector<bool>& bools;
    std::vector<std::string>& texts;
};

void readForm(Variable::Kind kind, const Value* v, const MutableForm& f) {
    switch (kind) {
        case Variable::Kind::Bool:
            f.b = v != nullptr && v->IsTrue();
            break;
        case Variable::Kind::Number:
            f.d = readNumber(v);
            break;
        case Variable::Kind::Text:
            f.s = v != nullptr && v->IsString() ? jsonutil::uncheckedText(*v) : std::string();
            break;
        case Variable::Kind::NumberList:
            f.list = readNumbers(v);
            break;
        case Variable::Kind::NumberLists:
            f.lists.clear();
            if (v != nullptr && v->IsArray()) {
                for (const Value& inner : v->GetArray()) f.lists.push_back(readNumbers(&inner));
            }
            break;
        case Variable::Kind::BoolList:
            f.bools.clear();
            if (v != nullptr && v->IsArray()) {
                for (const Value& e : v->GetArray()) f.bools.push_back(e.IsTrue());
            }
            break;
        case Variable::Kind::TextList:
            f.texts.clear();
            if (v != nullptr && v->IsArray()) {
                for (const Value& e : v->GetArray()) {
                    f.texts.push_back(e.IsString() ? jsonutil::uncheckedText(e) : std::string());
                }
            }
            break;
        case Variable::Kind::None:
            break;
    }
}

MutableForm current(Variable::Data& d) {
    return {d.boolValue, d.doubleValue, d.strValue, d.listValue, d.listsValue, d.boolListValue, d.strListValue};
}
MutableForm initial(Variable::Data& d) {
    return {d.boolValueInit,  d.doubleValueInit,   d.strValueInit,    d.listValueInit,
            d.listsValueInit, d.boolListValueInit, d.strListValueInit};
}

// One element of "values"; false when it has no name.
bool readEntry(const Value& element, Variable::Entry& entry) {
    if (!element.IsObject()) return false;
    const Value* name = jsonutil::member(element, "name");
    if (name == nullptr || !name->IsString()) return false;
    auto data = std::make_shared<Variable::Data>();
    const Value* type = jsonutil::member(element, "type");
    if (type != nullptr && type->IsInt()) data->type = type->GetInt();
    const Value* persistent = jsonutil::member(element, "persistent");
    data->persistent = persistent != nullptr && persistent->IsTrue();
    const Variable::Kind kind = Variable::kind(data->type);
    readForm(kind, jsonutil::member(element, "valueInit"), initial(*data));
    readForm(kind, jsonutil::member(element, "value"), current(*data));
    const Value* desc = jsonutil::member(element, "desc");
    if (desc != nullptr && desc->IsString()) data->desc = jsonutil::uncheckedText(*desc);
    entry = {jsonutil::uncheckedText(*name), std::move(data)};
    return true;
}

}  // namespace

Variable::Kind Variable::kind(std::int32_t type) {
    switch (type) {
        case 0:
            return Kind::Bool;
        case 1:
        case 9:
        case 10:
        case 11:
        case 12:
            return Kind::Number;
        case 2:
            return Kind::Text;
        case 3:
        case 4:
        case 5:
        case 8:
            return Kind::NumberList;
        case 6:
        case 7:
            return Kind::NumberLists;
        case 13:
            return Kind::BoolList;
        case 14:
            return Kind::TextList;
        default:
            return Kind::None;
    }
}

void Variable::Data::copyCurrentFrom(const Data& o) {
    boolValue = o.boolValue;
    doubleValue = o.doubleValue;
    strValue = o.strValue;
    listValue = o.listValue;
    listsValue = o.listsValue;
    boolListValue = o.boolListValue;
    strListValue = o.strListValue;
}

void Variable::Data::copyInitIntoCurrent() {
    boolValue = boolValueInit;
    doubleValue = doubleValueInit;
    strValue = strValueInit;
    listValue = listValueInit;
    listsValue = listsValueInit;
    boolListValue = boolListValueInit;
    strListValue = strListValueInit;
}

void Variable::Data::copyInitFrom(const Data& o) {
    boolValueInit = o.boolValueInit;
    doubleValueInit = o.doubleValueInit;
    strValueInit = o.strValueInit;
    listValueInit = o.listValueInit;
    listsValueInit = o.listsValueInit;
    boolListValueInit = o.boolListValueInit;
    strListValueInit = o.strListValueInit;
}

Variable::~Variable() { g_bytes.fetch_sub(bytes_); }

bool Variable::recount(std::size_t before, std::size_t after) {
    if (after > before) {
        const std::size_t more = after - before;
        std::size_t total = g_bytes.load();
        do {
            if (total > kMaxBytes || more > kMaxBytes - total) return false;
        } while (!g_bytes.compare_exchange_weak(total, total + more));
        bytes_ += more;
    } else {
        // Never more than this store counted: a record changed in place
        // (findValue hands out the stored ones) was not counted.
        const std::size_t less = std::min(before - after, bytes_);
        g_bytes.fetch_sub(less);
        bytes_ -= less;
    }
    return true;
}

void Variable::recountAll() {
    std::size_t now = 0;
    for (const Entry& e : entries_) now += entryBytes(e.first, *e.second);
    // A load is counted as it is, past the bound or not.
    g_bytes.fetch_add(now);
    g_bytes.fetch_sub(bytes_);
    bytes_ = now;
}

std::vector<Variable::Entry>::iterator Variable::find(const std::string& name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == name) return it;
    }
    return entries_.end();
}

std::shared_ptr<Variable::Data> Variable::findValue(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = find(name);
    return it == entries_.end() ? nullptr : it->second;
}

bool Variable::copyValue(const std::string& name, Data& out) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = find(name);
    if (it == entries_.end()) return false;
    out = *it->second;
    return true;
}

int Variable::addValue(const std::string& name, const std::shared_ptr<Data>& data, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (find(name) != entries_.end()) {
        return raiseVariableError(kAddError, "Add global variable error", "The same global variable exists", reason);
    }
    data->copyInitIntoCurrent();
    if (!recount(0, entryBytes(name, *data)))
        return raiseVariableError(kAddError, "Add global variable error", kFull, reason);
    entries_.emplace_back(name, data);
    return 0;
}

int Variable::setValue(const std::string& name, const std::shared_ptr<Data>& data, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = find(name);
    if (it == entries_.end() || it->second->type != data->type) return raiseSetError(reason);
    const std::size_t before = entryBytes(name, *it->second);
    if (!recount(before, before - currentBytes(*it->second) + currentBytes(*data)))
        return raiseVariableError(kSetError, "Set global variables init value error", kFull, reason);
    it->second->copyCurrentFrom(*data);
    return 0;
}

int Variable::setValueInit(const std::string& name, const std::shared_ptr<Data>& data, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = find(name);
    if (it == entries_.end() || it->second->type != data->type) return raiseSetError(reason);
    Data& stored = *it->second;
    // The initial value becomes the current one too.
    if (!recount(entryBytes(name, stored), name.size() + data->desc.size() + 2 * initialBytes(*data)))
        return raiseVariableError(kSetError, "Set global variables init value error", kFull, reason);
    stored.copyInitFrom(*data);
    stored.copyInitIntoCurrent();
    stored.persistent = data->persistent;
    stored.desc = data->desc;
    return 0;
}

int Variable::deleteValue(const std::string& name, std::string* reason) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = find(name);
    if (it == entries_.end())
        return raiseVariableError(kDeleteError, "Delete global variable error", "Value not exist", reason);
    recount(entryBytes(it->first, *it->second), 0);
    entries_.erase(it);
    return 0;
}

bool Variable::appendNumber(const std::string& name, double value, std::size_t most) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = find(name);
    if (it == entries_.end() || it->second->listValue.size() >= most) return false;
    if (!recount(0, sizeof(double))) return false;
    it->second->listValue.push_back(value);
    return true;
}

int Variable::getValueList(std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    text = toString();
    return 0;
}

std::vector<Variable::Entry> Variable::getValueList() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return entries_;
}

int Variable::syncValue() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    for (Entry& e : entries_) {
        if (!e.second->persistent) e.second->copyInitIntoCurrent();
    }
    recountAll();
    return 0;
}

void Variable::writeValues(rapidjson::Value& object, Allocator& a) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    Value values(rapidjson::kArrayType);
    for (Entry& e : entries_) {
        Data& d = *e.second;
        Value v(rapidjson::kObjectType);
        v.AddMember("name", jsonutil::stringValue(e.first, a), a);
        v.AddMember("type", Value(d.type), a);
        v.AddMember("persistent", Value(d.persistent), a);
        const Kind k = kind(d.type);
        if (k != Kind::None) {
            const Form cur{d.boolValue,  d.doubleValue,   d.strValue,    d.listValue,
                           d.listsValue, d.boolListValue, d.strListValue};
            const Form init{d.boolValueInit,  d.doubleValueInit,   d.strValueInit,    d.listValueInit,
                            d.listsValueInit, d.boolListValueInit, d.strListValueInit};
            v.AddMember("value", formValue(k, cur, a), a);
            v.AddMember("valueInit", formValue(k, init, a), a);
        }
        v.AddMember("desc", jsonutil::stringValue(d.desc, a), a);
        values.PushBack(v, a);
    }
    object.AddMember("values", values, a);
}

void Variable::toDom(rapidjson::Document& doc) {
    doc.SetObject();
    writeValues(doc, doc.GetAllocator());
}

void Variable::fromDom(rapidjson::Document& doc) { fromGenericValue(doc); }

void Variable::fromGenericValue(const rapidjson::Value& object) {
    bool failed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        entries_.clear();
        const Value* values = object.IsObject() ? jsonutil::member(object, "values") : nullptr;
        if (values != nullptr && values->IsArray()) {
            for (const Value& element : values->GetArray()) {
                Entry entry;
                if (!readEntry(element, entry)) {
                    failed = true;
                    break;
                }
                entries_.push_back(std::move(entry));
            }
        }
        if (!failed) syncValue();
        else recountAll();
    }
    if (failed) {
        fsdetail::throwFileError(kLoadError, "Get global variable list error",
                                 fsdetail::tr("File serialization fail"));
    }
}

}  // namespace rc::control
