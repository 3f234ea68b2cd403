#pragma once
// Test layouts for the board and sensor classes: the variables of a device
// written out from the device's own table (suffix, numbering, value type,
// direction), a name map and an ENI file generated from them with every
// variable at a bit offset of its own, parsed through the real name-map and
// ENI readers into images the test owns. Values are packed into and read out
// of the images bit by bit here, independently of the bus data driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "TempDir.h"
#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/DataMapBase.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/ethercat/TypeTemplate.h"

namespace boardtest {

using namespace v::busdevice;

enum class Kind { Bool, U8, U16, I16, I32, U32, F32 };

inline int bitsOf(Kind k) {
    switch (k) {
        case Kind::Bool: return 1;
        case Kind::U8: return 8;
        case Kind::U16:
        case Kind::I16: return 16;
        default: return 32;
    }
}

inline const char* kindName(Kind k) {
    switch (k) {
        case Kind::Bool: return "bool";
        case Kind::U8: return "uint8";
        case Kind::U16: return "uint16";
        case Kind::I16: return "int16";
        case Kind::I32: return "int32";
        case Kind::U32: return "uint32";
        default: return "float";
    }
}

// The value type a handle hands out.
template <class T>
Kind kindOf() {
    if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return Kind::U8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return Kind::U16;
    else if constexpr (std::is_same_v<T, std::int16_t>) return Kind::I16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return Kind::I32;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return Kind::U32;
    else {
        static_assert(std::is_same_v<T, float>, "a value type of the process image");
        return Kind::F32;
    }
}

// One row of a device's variable table. count 0: a single variable; else
// indexes 1..count. pairedWithNext: this row and the next are bound channel
// by channel.
struct Row {
    const char* suffix;  // without the leading full stop
    int count;
    Kind kind;
    bool output;
    bool pairedWithNext = false;
};

struct Var {
    std::string item;  // the composed name without the device name and its full stop
    Kind kind;
    bool output;
    int bitOffset = 0;
};

inline std::vector<Var> expand(const std::vector<Row>& rows) {
    std::vector<Var> vars;
    auto one = [&](const Row& r, int index) {
        vars.push_back({r.count == 0 ? std::string(r.suffix) : r.suffix + std::to_string(index), r.kind, r.output});
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (r.pairedWithNext) {
            const Row& s = rows[++i];
            for (int n = 1; n <= r.count; ++n) {
                one(r, n);
                one(s, n);
            }
        } else if (r.count == 0) {
            one(r, 0);
        } else {
            for (int n = 1; n <= r.count; ++n) one(r, n);
        }
    }
    return vars;
}

inline void pack(std::uint8_t* image, int bitOffset, int bits, std::uint64_t value) {
    for (int t = 0; t < bits; ++t) {
        const int k = bitOffset + t;
        const auto mask = static_cast<std::uint8_t>(1u << (k % 8));
        if ((value >> t) & 1u) image[k / 8] |= mask;
        else image[k / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

inline std::uint64_t unpack(const std::uint8_t* image, int bitOffset, int bits) {
    std::uint64_t v = 0;
    for (int t = 0; t < bits; ++t) {
        const int k = bitOffset + t;
        if ((image[k / 8] >> (k % 8)) & 1u) v |= std::uint64_t{1} << t;
    }
    return v;
}

// A record field seen as its raw bytes (the host is little-endian).
struct FieldRef {
    void* p;
    std::size_t bytes;
    std::uint64_t get() const {
        std::uint64_t v = 0;
        std::memcpy(&v, p, bytes);
        return v;
    }
    void set(std::uint64_t v) const { std::memcpy(p, &v, bytes); }
};
template <class T>
FieldRef ref(T& field) {
    static_assert(std::is_arithmetic_v<T>, "one value");
    return {&field, sizeof(T)};
}
template <class T, std::size_t N>
void refs(std::vector<FieldRef>& into, T (&fields)[N], std::size_t count = N) {
    for (std::size_t k = 0; k < count; ++k) into.push_back(ref(fields[k]));
}

// Distinct values per variable, fitting its width; bools alternate.
inline std::vector<std::uint64_t> patternFor(const std::vector<const Var*>& vars, std::uint64_t seed) {
    std::vector<std::uint64_t> values;
    std::uint64_t x = seed;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const int bits = bitsOf(vars[i]->kind);
        std::uint64_t v = (x >> 17) & ((std::uint64_t{1} << bits) - 1);
        if (vars[i]->kind == Kind::Bool) v = (i + seed) % 2;
        values.push_back(v);
    }
    return values;
}

// Records the names the driver looks up, in order, and passes the lookups on.
class RecordingMap : public DataMapBase {
public:
    explicit RecordingMap(DataMapBase& inner) : m_inner(inner) {}
    void getDataInfobyName(const std::string& name, int& bitOffset, int& bitSize, char** buffer) const override {
        if (recording) accessed.push_back(name);
        m_inner.getDataInfobyName(name, bitOffset, bitSize, buffer);
    }
    // Every access is to be seen by name: the handles resolve nothing.
    const DataInfo* resolve(const std::string&) const override { return nullptr; }
    DataInfo* find(const std::string& name) const override { return m_inner.find(name); }
    int insert(const std::string& name, std::int32_t bitOffset, std::int32_t bitSize, char* buffer,
               bool isOutput) override {
        return m_inner.insert(name, bitOffset, bitSize, buffer, isOutput);
    }
    bool recording = true;
    mutable std::vector<std::string> accessed;

private:
    DataMapBase& m_inner;
};

// One device laid out in a name map and an ENI file of its own. Process-image
// names are "B." + item; inputs start at bit inStart, outputs at outStart,
// each variable right after the previous one. Items listed in unmapped are
// left out of the name map.
class Layout {
public:
    static constexpr std::size_t kImageBytes = 512;

    Layout(const std::string& device, int type, const std::vector<Row>& rows, int inStart, int outStart,
           const std::vector<std::string>& unmapped = {})
        : device(device), vars(expand(rows)), dir("boardlayout") {
        int inBit = inStart;
        int outBit = outStart;
        for (Var& v : vars) {
            int& at = v.output ? outBit : inBit;
            v.bitOffset = at;
            at += bitsOf(v.kind);
        }
        std::string names = "<DeviceDescription><Device name=\"" + device + "\" link=\"true\" type=\"" +
                            std::to_string(type) + "\">";
        for (const Var& v : vars) {
            bool skip = false;
            for (const std::string& u : unmapped) skip = skip || u == v.item;
            if (!skip) names += "<item name=\"" + v.item + "\" map=\"B." + v.item + "\"/>";
        }
        names += "</Device></DeviceDescription>";
        std::string eni = "<EtherCATConfig><Config><ProcessImage>";
        for (bool output : {false, true}) {
            eni += output ? "<Outputs>" : "<Inputs>";
            eni += "<ByteSize>" + std::to_string(kImageBytes) + "</ByteSize>";
            for (const Var& v : vars) {
                if (v.output != output) continue;
                eni += "<Variable><Name>B." + v.item + "</Name><BitSize>" + std::to_string(bitsOf(v.kind)) +
                       "</BitSize><BitOffs>" + std::to_string(v.bitOffset) + "</BitOffs></Variable>";
            }
            eni += output ? "</Outputs>" : "</Inputs>";
        }
        eni += "</ProcessImage></Config></EtherCATConfig>";
        EXPECT_TRUE(brix::test::writeText(dir.file("name_map.xml"), names));
        EXPECT_TRUE(brix::test::writeText(dir.file("eni.xml"), eni));
        nameMap = std::make_unique<NameMapDriver>(dir.file("name_map.xml"), nullptr);
        nameMap->parseNameMap();
        EniXmlParseStrategy strategy;
        strategy.setInStream(reinterpret_cast<char*>(in));
        strategy.setOutStream(reinterpret_cast<char*>(out));
        strategy.setImageBytes(kImageBytes);
        dataMap = strategy.parseDataMapFromFile(dir.file("eni.xml"), nullptr);
        recorder = std::make_unique<RecordingMap>(*dataMap);
        driver = std::make_unique<BusDataDriver<DataMapBase>>(recorder.get());
    }

    std::vector<const Var*> select(bool output) const {
        std::vector<const Var*> r;
        for (const Var& v : vars)
            if (v.output == output) r.push_back(&v);
        return r;
    }
    // The process-image names of the variables of one direction, in order.
    std::vector<std::string> mappedNames(bool output) const {
        std::vector<std::string> r;
        for (const Var* v : select(output)) r.push_back("B." + v->item);
        return r;
    }

    template <class Slave>
    void attach(Slave& s) {
        s.setBusDriver(driver.get(), nameMap.get());
    }

    std::string device;
    std::vector<Var> vars;
    brix::test::TempDir dir;
    std::uint8_t in[kImageBytes] = {};
    std::uint8_t out[kImageBytes] = {};
    std::unique_ptr<NameMapDriver> nameMap;
    std::unique_ptr<DataMapBase> dataMap;
    std::unique_ptr<RecordingMap> recorder;
    std::unique_ptr<BusDataDriver<DataMapBase>> driver;
};

template <class H>
struct HandleValue;
template <class T, class Raw, bool isOutput>
struct HandleValue<TypeTemplate<T, Raw, isOutput>> {
    using type = T;
    static constexpr bool output = isOutput;
};

// What a device's visitor shows: bound name, value type and direction, in
// binding order.
struct Bound {
    std::string name;
    Kind kind;
    bool output;
    BusDataDriver<DataMapBase>* driver;
};

template <class Device>
std::vector<Bound> boundVariables(Device& d) {
    std::vector<Bound> r;
    d.forEachVariable([&](auto& handle, const char*, int) {
        using H = std::decay_t<decltype(handle)>;
        r.push_back({handle.name, kindOf<typename HandleValue<H>::type>(), HandleValue<H>::output, handle.driver});
    });
    return r;
}

// Checks a device's bindings against the layout: the mapped process-image
// name (or the composed name and "noMap" for an unmapped item), value type
// and direction of every variable, in the layout's order.
template <class Device>
void expectBindings(Device& d, const Layout& l, const std::vector<std::string>& unmapped = {}) {
    const std::vector<Bound> bound = boundVariables(d);
    ASSERT_EQ(bound.size(), l.vars.size());
    for (std::size_t i = 0; i < bound.size(); ++i) {
        const Var& v = l.vars[i];
        bool isUnmapped = false;
        for (const std::string& u : unmapped) isUnmapped = isUnmapped || u == v.item;
        const std::string expected = isUnmapped ? l.device + "." + v.item + "noMap" : "B." + v.item;
        EXPECT_EQ(bound[i].name, expected) << "variable " << i;
        EXPECT_STREQ(kindName(bound[i].kind), kindName(v.kind)) << v.item;
        EXPECT_EQ(bound[i].output, v.output) << v.item;
    }
}

}  // namespace boardtest
