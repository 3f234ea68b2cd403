#pragma once
// The safety parameters of the legacy safety board as the current project
// keeps them, <home>/project/<project>/safety.json: three tool points, six
// safety planes with their construction data, the safety I/O channels, two
// hardware options, the limits of the normal and the reduced mode and the
// checksum of the packed parameters.
//
// Beside the saved record (`safetyConfig`, what the file holds) the document
// keeps the record last read back from the board after a successful download
// (`downloadedConfig`), which waits there until the board has written it into
// its ROM and is never written to a file, and the construction data of the
// planes (`planeConfigs`), which it only stores and returns.
//
// Ownership: FileSystem creates the one instance and hands it out by shared
// pointer. The three records are public: the start-up load and the safety
// configuration steps (SafetyConfigTransfer) read and write them directly.
//
// Threading: reads, writes and the two setters are serialised against each
// other by the document's own lock (a read builds fresh records and swaps
// them in under it). Direct access to the public records is the caller's to
// order: one safety configuration at a time, on the file handler's thread.
// Nothing here is real-time safe.
#include <array>
#include <cstdint>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Safety : public SerializeInterface {
public:
    using Record = v::busdevice::SafetyFunctionParamsOld::SafetyConfigParam;
    using Monitor = v::busdevice::SafetyFunctionParamsOld::SafetyMonitorParam;

    static constexpr int kTcpCount = v::busdevice::SafetyFunctionParamsOld::kTcpCount;
    static constexpr int kPlaneCount = v::busdevice::SafetyFunctionParamsOld::kPlaneCount;
    static constexpr int kPlaneParamCount = v::busdevice::SafetyFunctionParamsOld::kPlaneParamCount;
    static constexpr int kJointCount = v::busdevice::SafetyFunctionParamsOld::kJointCount;

    // Error number (category 1) of this document: a file whose values do not
    // fit the record ("Load safety filed error", empty detail); raised and
    // thrown as RCRunException, the document then unchanged.
    static constexpr std::uint32_t kLoadError = 1793;

    // How one safety plane was constructed; stored and returned, never
    // interpreted here.
    struct SafetyPlaneConfig {
        std::string name;
        std::int32_t axis = 0;
        double offset = 0.0;

        bool operator==(const SafetyPlaneConfig& o) const {
            return name == o.name && axis == o.axis && offset == o.offset;
        }
    };
    using PlaneConfigs = std::array<SafetyPlaneConfig, kPlaneCount>;

    Safety() = default;

    // The file form of `safetyConfig`.
    void toDom(rapidjson::Document& doc) override;
    // Reads the file into `safetyConfig` (and the planes' construction data).
    void fromDom(rapidjson::Document& doc) override;

    // Replaces the document's content by the file form of `record`; the
    // planes' construction data are always this document's own.
    virtual void toDom(const Record& record, rapidjson::Document& doc);
    // Fills the fields of `record` that the file carries (the others keep
    // their values) and, for each plane with a "config", its construction
    // data. A missing member reads 0, 0.0, false or the empty string; a plane
    // without "config" keeps its construction data. Everything is checked
    // before anything changes: a root that is no object, a value of the wrong
    // JSON kind, an I/O channel that is not an integer in 0..4294967295, or an
    // "axis" or "checksum" outside the signed 32-bit range raises kLoadError
    // and throws, leaving `record` and the construction data as they were.
    virtual void fromDom(Record& record, const rapidjson::Value& root);

    // Copies every field, also those the file does not carry.
    void setSafetyConfig(const Record& record);
    // Copies the six entries, plane 1 first.
    void setSafetyPlaneConfig(const SafetyPlaneConfig* planes);

    // Copies taken under the document's lock.
    Record getSafetyConfig() const;
    Record getDownloadedConfig() const;
    void setDownloadedConfig(const Record& record);
    // Whether a read-back has been stored since the document was made:
    // before one, the downloaded record holds the record's defaults, which
    // no board ever read back.
    bool hasDownloadedConfig() const;
    PlaneConfigs getSafetyPlaneConfig() const;

    // The parameters last read back from the board after a successful
    // download; the next ROM write commits them.
    Record downloadedConfig;
    // The saved parameters: what safety.json holds.
    Record safetyConfig;
    // Construction data of planes 1 to 6.
    PlaneConfigs planeConfigs{};

private:
    bool downloadedSet = false;
};

}  // namespace rc::control
