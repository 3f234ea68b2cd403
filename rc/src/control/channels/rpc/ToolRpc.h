#pragma once
// Tools, work objects, payload and home pose: the setters that make a tool,
// work object, offset or payload the active one (checked by the shared frame
// operations under the service's rules, task/frame/FrameOperations.h, then
// one setup task submitted with block true: the answer is its end state),
// and the getters of the work cell's records, of what is in force (the
// shared activeFrames: the payload and work object in force, as a script
// reads them) and of the project's initial point. A failed check answers 8 and submits nothing;
// none of these writes the work cell. The two work-cell setters store a
// tool or work object in the current project's work cell (in memory, saved
// with the project): a new one is added without activating it, an existing
// one is overwritten and then activated.
//
// Stateless: the handler holds one and every connection thread calls it at
// once.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class ToolRpc {
public:
    int32_t setToolData(const std::string& name, const std::vector<double>& tool_offset,
                        const std::vector<double>& payload, const std::vector<double>& inertia_tensor) const;
    int32_t setWobj(const std::string& name, const std::vector<double>& wobj) const;
    int32_t setWobjOffset(const std::vector<double>& wobj, const bool active) const;
    int32_t setLoadData(const std::vector<double>& value) const;
    int32_t setToolDataWorkcell(const std::string& name, const std::vector<double>& tool,
                                const std::vector<double>& payload, const std::vector<double>& inertia_tensor) const;
    int32_t setWobjWorkcell(const std::string& name, const std::vector<double>& wobj) const;
    void getToolData(std::vector<double>& _return, const std::string& name) const;
    void getToolLoad(std::vector<double>& _return, const std::string& name) const;
    void getWobj(std::vector<double>& _return, const std::string& name) const;
    void getBase(std::vector<double>& _return) const;
    void getInstallation(std::vector<double>& _return) const;
    void getHomePose(std::vector<double>& _return) const;
};

}  // namespace rc::rpc
