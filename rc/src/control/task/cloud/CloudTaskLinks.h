#pragma once
// What a cloud task (main type 15, sub types 1 to 5) may ask of the main
// cloud connector that runs it: the connector hands its port as the argument
// of `run`. The connector lives in a folder above the tasks and implements
// this; the tasks never see the MQTT library.
//
// Thread: the connector's task thread ("cloud_task"), one task at a time.
// Credentials in `OSS_Server_Para` go to the transfer only: no task prints,
// logs, publishes or stores them.
#include <string>

#include "control/base/values/InterfaceValues.h"

namespace rc::control {

// What a transfer reports: success, or the store's error code, message and
// request id (any of them may be empty) for the diagnostic line.
struct TransferOutcome {
    bool ok = false;
    std::string code;
    std::string message;
    std::string requestId;
};

class CloudTaskLinks {
public:
    // One QoS-0, not retained message on the connector's current client,
    // under the process-wide MQTT mutex; the connected flag is not looked at
    // (the task thread did) and delivery is not awaited.
    virtual void publish(const std::string& topic, const std::string& payload) = 0;
    // The object `para.objectName` of `para.bucketName` into the file `path`
    // (created or truncated). `ok` when the whole object arrived; otherwise
    // the file may hold part of it (the caller removes it).
    virtual TransferOutcome getObject(const OSS_Server_Para& para, const std::string& path) = 0;
    // The file `path` as the object `key` of `para.bucketName`; `ok` when the
    // store took it.
    virtual TransferOutcome putObject(const OSS_Server_Para& para, const std::string& key, const std::string& path) = 0;

protected:
    ~CloudTaskLinks() = default;
};

}  // namespace rc::control
