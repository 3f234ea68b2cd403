#pragma once
// The parameters of the five-in-one safety board (controller types 1 and 2)
// as the current project keeps them, <home>/project/<project>/safety_2.json:
// three TCP offsets with their tool spheres, six safety zones, three
// orientation limits, five feature configurations, the safety home position,
// the safety I/O assignments, the hardware options, the robot-level and
// joint-level limits of the normal and the reduced mode, the collision
// levels and the checksum of the packed set. Numbers are stored as the
// record holds them (metres, radians, per-second rates, N, N m, W).
//
// Beside the saved record (`saved_param`, what the file holds) the document
// keeps the set the board last accepted (`downloaded_param`, never written to
// a file), the side entries of the zones, TCP offsets and orientation limits
// (the reference each was defined against; carried, never interpreted) and
// the board's hardware and firmware version texts, written to the file and
// never read from it.
//
// Reading is all or nothing: a document that does not read (a required
// member missing or of another kind, an array too short, a number member
// holding another kind of value, an integer member holding a non-integer)
// raises "Load safety filed error" (category 1, number 0x701) and throws it
// as RCRunException, and the record and the side entries in force stay as
// they were. A missing number member reads as 0.0, a missing integer as 0,
// a missing flag as false (the few exceptions are in the reader).
//
// Ownership: FileSystem creates the one instance and hands it out by shared
// pointer. Threading: reads, writes, setters and the copies below are
// serialised by the document's own lock; the public records are for the
// start-up load and the safety-configuration steps, one at a time. Nothing
// here is real-time safe.
#include <array>
#include <cstdint>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class Safety5in1 : public SerializeInterface {
public:
    using SafetyConfigParam = v::busdevice::SafetyFunctionParams5in1::SafetyConfigParam;
    using Board = v::busdevice::SafetyFunctionParams5in1;

    // Error number (category 1) of a document that does not read.
    static constexpr std::uint32_t kLoadError = 0x701;

    // What a zone, TCP offset or orientation limit was defined against.
    struct SafetyPlaneConfig {
        std::string ref;
        std::array<double, 2> param{};

        bool operator==(const SafetyPlaneConfig& o) const { return ref == o.ref && param == o.param; }
    };
    using ZoneConfigs = std::array<SafetyPlaneConfig, Board::kZoneCount>;
    using OffsetConfigs = std::array<SafetyPlaneConfig, Board::kTcpCount>;
    using OrientationConfigs = std::array<SafetyPlaneConfig, Board::kOrientationZoneCount>;

    Safety5in1() = default;

    // The file form of `saved_param`.
    void toDom(rapidjson::Document& doc) override;
    // Reads the file into `saved_param` and the side entries.
    void fromDom(rapidjson::Document& doc) override;

    // Replaces the document's content by the complete file form of `p`, the
    // side entries and the version texts (every member written, the optional
    // ones included).
    virtual void toDom(const SafetyConfigParam& p, rapidjson::Document& doc);
    // Fills `p` and the side entries from `root`; on a read failure neither
    // changes (see above).
    virtual void fromDom(SafetyConfigParam& p, const rapidjson::Value& root);

    // Copies every field (base pose and checksum too); does not write the file.
    void setSafetyConfig(const SafetyConfigParam& p);
    // Copy the first six, three and three entries, in order.
    void setSafetyPlaneConfig(const SafetyPlaneConfig* entries);
    void setSafetyOffsetConfig(const SafetyPlaneConfig* entries);
    void setSafetyOriConfig(const SafetyPlaneConfig* entries);

    // Copies taken under the document's lock.
    SafetyConfigParam getSafetyConfig() const;
    SafetyConfigParam getDownloadedConfig() const;
    void setDownloadedConfig(const SafetyConfigParam& p);
    // As Safety::hasDownloadedConfig.
    bool hasDownloadedConfig() const;
    void setVersions(const std::string& hardware, const std::string& software);
    ZoneConfigs getZoneConfig() const;
    OffsetConfigs getTcpOffsetConfig() const;
    OrientationConfigs getOrientationConfig() const;

    SafetyConfigParam downloaded_param;
    SafetyConfigParam saved_param;
    ZoneConfigs zone_config{};
    OffsetConfigs tcp_offset_config{};
    OrientationConfigs orientation_config{};
    std::string safety_hardware_version;
    std::string safety_software_version;

private:
    bool downloaded_set = false;
};

}  // namespace rc::control
