/*
 * Finds variables by name and tells where their bits lie, and leaves the building of the whole map
 * to the strategy it is given.
 */
#include "busdevice/ethercat/ECDataMap.h"

#include <stdexcept>

#include "busdevice/ethercat/ParseStrategy.h"

namespace v::busdevice {

void ECDataMap::getDataInfobyName(const std::string& name, int& bitOffset, int& bitSize, char** buffer) const {
    auto it = m_entries.find(name);
    if (it == m_entries.end()) {
        // With zero bits the driver's copies move nothing: a read keeps the caller's value and a
        // write leaves the scratch bytes alone.
        bitOffset = kScratchBitOffset;
        bitSize = kScratchBitSize;
        *buffer = m_scratch;
        return;
    }
    bitOffset = it->second->bitOffset;
    bitSize = it->second->bitSize;
    *buffer = it->second->buffer;
}

DataMapBase::DataInfo* ECDataMap::find(const std::string& name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second.get();
}

int ECDataMap::insert(const std::string& name, std::int32_t bitOffset, std::int32_t bitSize, char* buffer,
                      bool isOutput) {
    if (m_entries.count(name)) return -1;
    auto info = std::make_unique<DataInfo>();
    info->buffer = buffer;
    info->bitOffset = bitOffset;
    info->bitSize = bitSize;
    info->isOutput = isOutput;
    // The map holds only a pointer to the record, so the record's address stays the same while
    // further names are added.
    m_entries.emplace(name, std::move(info));
    return 0;
}

std::unique_ptr<DataMapBase> ECDataMap::creatECDataMap(ParseStrategy* strategy, const std::string& path,
                                                       const LogSink& log) {
    if (!strategy) throw std::runtime_error("ParseStrategy is empty,you should call setParseStrategy first!");
    return strategy->parseDataMapFromFile(path, log);
}

}  // namespace v::busdevice
