#pragma once
// Where each process-data variable of the ENI lies: image buffer, bit offset,
// bit size, direction. Names the map does not hold resolve to an empty field
// (no bits) inside the map, so an unmapped variable never faults: reading it
// gives nothing (the caller's zero stays), writing it is dropped. Unmapped
// names must not share bits: an output written under one name would come
// back as the input of another.
//
// Ownership: the map owns its DataInfo records; the master wrapper owns the
// map for the life of the process. Threading: filled on the topology thread
// before readers exist; afterwards only the master rebinds the entries'
// buffers (while the bus is configured or deconfigured) and everyone else
// reads without a lock. Entries are never removed: a resolved entry's
// address stays valid.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace v::busdevice {

class DataMapBase {
public:
    struct DataInfo {
        char* buffer = nullptr;  // start of the input or output image
        std::int32_t bitOffset = 0;
        std::int32_t bitSize = 0;
        bool isOutput = false;
    };

    // What a name the map does not hold resolves to: a valid address that
    // holds no bits.
    static constexpr std::int32_t kScratchBitOffset = 0;
    static constexpr std::int32_t kScratchBitSize = 0;
    static constexpr std::size_t kScratchBytes = 16;

    DataMapBase() = default;
    DataMapBase(const DataMapBase&) = delete;
    DataMapBase& operator=(const DataMapBase&) = delete;
    virtual ~DataMapBase() = default;

    // Never fails: an unknown name gives the scratch field.
    virtual void getDataInfobyName(const std::string& name, int& bitOffset, int& bitSize, char** buffer) const = 0;
    // The entry, or null.
    virtual DataInfo* find(const std::string& name) const = 0;
    // The entry a typed handle reads and writes through from its binding
    // on, without looking its name up again; called once per handle when a
    // device class binds it (pdoConfig, on the topology thread, after the
    // map is complete). The entry stays where it is for the map's life, and
    // the master's rebinding of its buffer reaches the handle through it.
    // Null when the map holds no such name (the handle then goes by name,
    // so the scratch field answers) or when a map wants to see every access
    // by name.
    virtual const DataInfo* resolve(const std::string& name) const { return find(name); }
    // 0 after adding; -1 when the name exists (the entry is left unchanged).
    virtual int insert(const std::string& name, std::int32_t bitOffset, std::int32_t bitSize, char* buffer,
                       bool isOutput) = 0;
    // Recorded only; no lookup consults aliases.
    virtual void addAlias(const std::string& alias, const std::string& name) { m_aliases[alias] = name; }

    // For the master, which rebinds every entry's buffer by direction.
    std::map<std::string, std::unique_ptr<DataInfo>>& entries() { return m_entries; }
    const std::map<std::string, std::unique_ptr<DataInfo>>& entries() const { return m_entries; }
    const std::map<std::string, std::string>& aliases() const { return m_aliases; }

protected:
    std::map<std::string, std::unique_ptr<DataInfo>> m_entries;
    std::map<std::string, std::string> m_aliases;
    mutable char m_scratch[kScratchBytes] = {};
};

}  // namespace v::busdevice
