#pragma once
// The component-service tasks' reach to the process-wide registry of
// external task service links (installed into ComponentLinks by the
// start-up). Stateless; every operation goes to the registry and, for
// connect and call, to the one link it finds there, which it holds until
// the operation returns.
//
// Threading: any thread (the tasks run on the file handler's thread).
#include "control/task/component/ComponentLinks.h"

namespace rc::control {

class KestrelTaskLinks : public ComponentServices {
public:
    bool add(const std::string& name, const std::string& host, std::uint32_t port) override;
    bool connect(const std::string& name, std::string& reason) override;
    std::int32_t remove(const std::string& name) override;
    std::vector<std::string> connectedNames() override;
    bool call(const std::string& name, const std::string& fun, const std::string& input,
              std::string& result, std::string& reason) override;
};

}  // namespace rc::control
