#pragma once
// Result of an elastic calibration of the arm: per link (the base first, the
// flange last) corrections of the DH parameters and the coefficients of the
// elastic deflection model. Optional and read only:
// <util>/<configuration name>/config/ElasticCompensationCalibration.json.
#include <array>
#include <cstdint>
#include <vector>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class ElasticCompensationCalibration : public SerializeInterface {
public:
    struct ElasticCompensationPara {
        std::array<double, 4> delta_dh{};
        double deta_dh_beta = 0.0;
        std::array<double, 12> delta_NF{};
        std::array<double, 8> delta_FL{};
    };

    ElasticCompensationCalibration() = default;

    // The document exactly as last read (null before the first read).
    void toDom(rapidjson::Document& doc) override;
    // An element whose "delta_dh", "delta_NF" or "delta_FL" is not an array of
    // 4, 12 or 8 numbers fails the read ("File parse error" raised,
    // RCRunException thrown) rather than compensating with made-up zeros.
    void fromDom(rapidjson::Document& doc) override;
    // Never written.
    int saveToFile(const char* path) override;
    using SerializeInterface::saveToFile;

    std::int32_t check = 0;
    std::vector<ElasticCompensationPara> records;
};

}  // namespace rc::control
