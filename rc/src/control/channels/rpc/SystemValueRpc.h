#pragma once
// The project's and the plug-in domains' variables over RPC, read and
// changed in their stores directly (no task). The setters go through the
// shared variable operation: 8 (with the "Task refused" record naming the
// operation) for a variable that does not exist, else the store's answer
// (0, or its error code when the variable has another type code). The
// getters answer the field they name whatever the variable's type code, and
// their default for a variable that does not exist.
//
// Stateless: the handler holds one and every connection thread calls it at
// once.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class SystemValueRpc {
public:
    bool getBool(const std::string& name) const;
    double getDouble(const std::string& name) const;  // -1 for no such variable
    std::string getText(const std::string& name) const;
    std::vector<double> getList(const std::string& name) const;
    // The project's store only, under the whole name: no domain is resolved.
    std::vector<std::vector<double>> getLists(const std::string& name) const;

    int32_t setBool(const std::string& name, bool value) const;
    int32_t setDouble(const std::string& name, double value) const;
    int32_t setText(const std::string& name, const std::string& value) const;
    int32_t setList(const std::string& name, const std::vector<double>& value) const;
};

}  // namespace rc::rpc
