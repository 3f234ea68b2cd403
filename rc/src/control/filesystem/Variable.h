#pragma once
// A store of named, typed global variables: the current project's
// (<home>/project/<project>/values.json) and one per plug-in domain inside
// the plug-in variable document. Robot programs, the management tasks, the
// RPC service and the web server read and change them.
//
// {"values": [{"name": "n", "type": 1, "persistent": false, "value": 2.0,
//   "valueInit": 0.0, "desc": ""}, ...]}
//
// Every variable has a current and an initial value; a load puts each
// variable that is not persistent back to its initial value. The type code
// picks the member that holds the value (kind()); a code outside 0..14 has
// no value ("value" and "valueInit" are not written).
//
// Names are exact byte strings; a loaded file may repeat one (every lookup
// takes the first). The store changes only in memory: the project save (and
// whoever else saves the document) writes it.
//
// Errors are category-1 records with translated texts; the int results are
// 0 or the raised record's code:
//   2305 "Add global variable error" / "The same global variable exists"
//   2306 "Set global variables init value error" / "Variable does not exist or type not match"
//   2307 "Delete global variable error" / "Value not exist"
//   2308 "Get global variable list error" / "File serialization fail" (load; thrown)
// An add or a set that would take the values of all stores together past
// kMaxBytes is refused with its own record (2305 or 2306) and the detail
// "Variables hold their most bytes"; appendNumber then answers false. Every
// store of the process counts (the project's, each plug-in domain's): a
// peer that keeps adding or growing variables would otherwise take the
// controller's memory. A load is never refused: it is counted as it is.
//
// Threading: any thread. One recursive mutex guards the list and every copy
// into or out of a stored record; it is taken by every operation and no
// other lock is taken while it is held. The records findValue hands out are
// the stored ones: read their value with copyValue (or under no concurrent
// writer); change it through setValue or appendNumber, which take the lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Variable : public SerializeInterface {
public:
    // The member a type code keeps its value in.
    enum class Kind { None, Bool, Number, Text, NumberList, NumberLists, BoolList, TextList };
    static Kind kind(std::int32_t type);

    static constexpr std::uint32_t kAddError = 2305;
    static constexpr std::uint32_t kSetError = 2306;
    static constexpr std::uint32_t kDeleteError = 2307;
    static constexpr std::uint32_t kLoadError = 2308;
    // The bytes the values of all stores may hold together: names,
    // descriptions, texts, 8 per number and 1 per flag (both forms of each
    // variable). As much as one robot program may allocate.
    static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

    struct Data {
        bool boolValue = false;
        double doubleValue = 0.0;
        std::string strValue;
        std::vector<double> listValue;
        std::vector<std::vector<double>> listsValue;
        std::vector<bool> boolListValue;
        std::vector<std::string> strListValue;
        std::int32_t type = 0;
        bool boolValueInit = false;
        double doubleValueInit = 0.0;
        std::string strValueInit;
        std::vector<double> listValueInit;
        std::vector<std::vector<double>> listsValueInit;
        std::vector<bool> boolListValueInit;
        std::vector<std::string> strListValueInit;
        bool persistent = false;
        std::string desc;

        void copyCurrentFrom(const Data& other);
        void copyInitIntoCurrent();
        void copyInitFrom(const Data& other);
    };
    using Entry = std::pair<std::string, std::shared_ptr<Data>>;

    Variable() = default;
    ~Variable() override;
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    std::shared_ptr<Data> findValue(const std::string& name);
    // A copy of the named variable's record taken under the lock; false
    // when there is none.
    bool copyValue(const std::string& name, Data& out);
    // New variable at the end, starting at its initial value (the record's
    // current fields are overwritten); the store keeps `data` itself.
    // These four return 0, or the code of the record raised; then `reason`,
    // when given, holds the record's detail.
    int addValue(const std::string& name, const std::shared_ptr<Data>& data, std::string* reason = nullptr);
    // Current value only, for a variable of the same type code.
    int setValue(const std::string& name, const std::shared_ptr<Data>& data, std::string* reason = nullptr);
    // Current and initial value from data's initial value, persistent flag
    // and description, for a variable of the same type code.
    int setValueInit(const std::string& name, const std::shared_ptr<Data>& data, std::string* reason = nullptr);
    int deleteValue(const std::string& name, std::string* reason = nullptr);
    // Appends to the named variable's number list (whatever its type code);
    // false when there is no such variable or its list holds `most` values.
    bool appendNumber(const std::string& name, double value, std::size_t most);
    // The document's compact JSON text; always 0.
    int getValueList(std::string& text);
    std::vector<Entry> getValueList();
    // Every variable that is not persistent back to its initial value; always 0.
    int syncValue();

    void toDom(rapidjson::Document& doc) override;
    void fromDom(rapidjson::Document& doc) override;
    // Replaces the variables by those of object["values"] (none without it),
    // then syncValue. Throws RCRunException after raising 2308 when an
    // element cannot be read; the elements before it stay, unsynchronised.
    void fromGenericValue(const rapidjson::Value& object);
    // Adds the store's "values" array to `object` (an object).
    void writeValues(rapidjson::Value& object, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);

private:
    std::vector<Entry>::iterator find(const std::string& name);
    // Takes `after` in place of `before` bytes into this store's count;
    // false (nothing counted) when that would pass kMaxBytes.
    bool recount(std::size_t before, std::size_t after);
    // Counts the entries again after a load or a sync.
    void recountAll();

    std::recursive_mutex mu_;
    std::vector<Entry> entries_;
    std::size_t bytes_ = 0;  // what this store adds to the process's count
};

}  // namespace rc::control
