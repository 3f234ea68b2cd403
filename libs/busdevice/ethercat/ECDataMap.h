#pragma once
// The data map of an EtherCAT network: entries by ENI variable name, unknown
// names resolved to the scratch field. Built by a ParseStrategy through
// creatECDataMap. Ownership and threading as DataMapBase.
#include <functional>
#include <memory>
#include <string>

#include "busdevice/ethercat/DataMapBase.h"

namespace v::busdevice {

class ParseStrategy;

class ECDataMap : public DataMapBase {
public:
    // A line of text for whoever logs the parse; may be empty.
    using LogSink = std::function<void(const std::string&)>;

    void getDataInfobyName(const std::string& name, int& bitOffset, int& bitSize, char** buffer) const override;
    DataInfo* find(const std::string& name) const override;
    int insert(const std::string& name, std::int32_t bitOffset, std::int32_t bitSize, char* buffer,
               bool isOutput) override;

    // What the strategy builds from path; ownership passes to the caller.
    // Throws std::runtime_error "ParseStrategy is empty,you should call
    // setParseStrategy first!" for a null strategy, else whatever the
    // strategy throws.
    static std::unique_ptr<DataMapBase> creatECDataMap(ParseStrategy* strategy, const std::string& path,
                                                       const LogSink& log);
};

}  // namespace v::busdevice
