#pragma once
// A servo drive of the CiA 402 profile on EtherCAT: its 16 process-data
// variables and the two cyclic operations over them. Values pass raw, in the
// drive's own units; the axis controls convert them.
//
// Ownership: the drive owns its variables and records; the master's slave
// list owns the drive; an axis control holds a non-owning pointer.
// Threading: no locks. getPdoInputs and setPdoOutputs run on the real-time
// cycle thread (a byte copy per variable whose field is whole bytes, one
// bit copy through its handle per other variable, nothing allocated except
// on the error path); init runs once on the topology thread.
// A read or write that throws (no driver: "BusDataDriver address is NULL:"
// and the variable's name) leaves the fields handled before it updated.
#include <array>
#include <cstdint>

#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/TypeTemplate.h"

namespace v::busdevice {

class Axis402 : public EcSlave {
public:
    // Field order is shared with the axis controls, which copy the records
    // whole.
    struct pdoInputs {
        std::int32_t actualPos = 0;
        std::int32_t actualVel = 0;
        std::int16_t actualTorq = 0;
        std::int32_t auxiliaryPos = 0;
        std::int32_t auxiliaryVel = 0;
        std::int16_t auxiliaryTorq = 0;
        std::int8_t actualMode = 0;
        std::uint16_t statusWord = 0;
        std::uint32_t digitalInputs = 0;
        std::uint32_t errorcode = 0;
    };

    struct pdoOutputs {
        std::int32_t targetPos = 0;
        std::int32_t targetVel = 0;
        std::int16_t targetTorq = 0;
        std::int8_t targetMode = 0;
        std::uint16_t controlWord = 0;
        std::uint16_t digitalOutputs = 0;
    };

    template <class T>
    using In = TypeTemplate<T, T, false>;
    template <class T>
    using Out = TypeTemplate<T, T, true>;

    Axis402(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr);

    // Binds the variables (Axis402::pdoConfig, not through the virtual table).
    void init() override;
    ~Axis402() override;
    // Call after setBusDriver: the variables take over the slave's driver.
    void pdoConfig() override;
    // Unbound: the stored record, untouched. Bound: the ten inputs, read in
    // record order.
    virtual pdoInputs getPdoInputs();
    // Stores out; bound: writes the six outputs in record order.
    virtual void setPdoOutputs(const pdoOutputs& out);

    // The composed names of the variables, in binding order, for whoever
    // lists a drive's process data.
    static constexpr const char* kSuffixes[] = {
        ".targetPos",     ".actualPos",      ".targetVel",    ".actualVel",      ".targetTorq",  ".actualTorq",
        ".targetMode",    ".actualMode",     ".controlWord",  ".statusWord",     ".digitalInputs",
        ".digitalOutputs", ".errorcode",     ".auxiliaryPos", ".auxiliaryVel",   ".auxiliaryTorq"};
    static constexpr std::size_t kVariableCount = sizeof(kSuffixes) / sizeof(kSuffixes[0]);

protected:
    // Writes the six set-points of the stored output record.
    void writeOutputs();
    // Takes the plain entries of the ten inputs and the six outputs, in
    // record order, from their handles just bound.
    void takePlainEntries();
    // Binds one handle: the slave's driver and findName(name + suffix).
    template <class H>
    void bind(H& handle, const char* suffix) {
        handle.bind(m_nameMap ? m_nameMap->findName(m_name + suffix) : m_name + suffix, m_driver);
    }

    In<std::int32_t> m_actualPos;
    In<std::int32_t> m_actualVel;
    In<std::int16_t> m_actualTorq;
    In<std::int32_t> m_auxiliaryPos;
    In<std::int32_t> m_auxiliaryVel;
    In<std::int16_t> m_auxiliaryTorq;
    In<std::int8_t> m_actualMode;
    In<std::uint16_t> m_statusWord;
    In<std::uint32_t> m_digitalInputs;
    In<std::uint32_t> m_errorcode;
    Out<std::int32_t> m_targetPos;
    Out<std::int32_t> m_targetVel;
    Out<std::int16_t> m_targetTorq;
    Out<std::int8_t> m_targetMode;
    Out<std::uint16_t> m_controlWord;
    Out<std::uint16_t> m_digitalOutputs;

    pdoInputs m_inputs;
    pdoOutputs m_outputs;

    // The handles' plain entries (TypeTemplate::plainEntry) as pdoConfig
    // found them, null where a variable goes through its handle. The
    // cyclic operations copy those variables' bytes themselves, and only
    // while the driver of the binding still has the map of the binding:
    // one check a cycle instead of one per variable. The buffer is read
    // through the entry every time: the master rebinds it.
    std::array<const DataMapBase::DataInfo*, 10> m_plainInputs{};
    std::array<const DataMapBase::DataInfo*, 6> m_plainOutputs{};
    const BusDataDriver<DataMapBase>* m_plainDriver = nullptr;
    const DataMapBase* m_plainMap = nullptr;  // null: every variable through its handle

public:
    // The bound variable names, for tests and diagnosis.
    const std::string& variableName(std::size_t bindingIndex) const;
};

}  // namespace v::busdevice
