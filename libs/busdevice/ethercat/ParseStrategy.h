#pragma once
// How a data map is read from a file. Stateless interface; the returned map
// belongs to the caller.
#include <memory>
#include <string>

#include "busdevice/ethercat/ECDataMap.h"

namespace v::busdevice {

class ParseStrategy {
public:
    virtual ~ParseStrategy() = default;
    virtual std::unique_ptr<DataMapBase> parseDataMapFromFile(const std::string& path,
                                                              const ECDataMap::LogSink& log) = 0;
};

}  // namespace v::busdevice
