#pragma once
// A home whose simulated bus carries a flange force/torque sensor, and the
// flange pose that sensor sees, for the end-to-end tests of force control
// and of the sensor's zeroing.
#include <cstdio>
#include <string>

#include "EndToEndSupport.h"
#include "busdevice/sim/SimForceSensor.h"

namespace rc::control::e2e {

// The flange sensor joins the bus (after the tool board, six REAL inputs
// appended to the input image), reads with a unit calibration and a zero
// change band (a resting contact stays live), and is the project's TCP
// force source.
inline void forceSensorHome(const std::string& home) {
    const auto replaceOnce = [](std::string& text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        if (at == std::string::npos) return false;
        text.replace(at, from.size(), to);
        return true;
    };
    const std::string mapPath = home + "/util/SIM6/name_map.xml";
    const std::string eniPath = home + "/util/SIM6/eni.xml";
    std::string map = brix::test::readText(mapPath);
    std::string eni = brix::test::readText(eniPath);
    static constexpr const char* kAxes[6] = {"Fx", "Fy", "Fz", "Tx", "Ty", "Tz"};
    constexpr int kInputBits = 324 * 8;
    std::string items, variables;
    for (int k = 0; k < 6; ++k) {
        const std::string a = kAxes[k];
        items += "    <item name=\"" + a + "\" map=\"Force sensor.Inputs." + a + "\"/>\n";
        variables += "        <Variable>\n          <Name>Force sensor.Inputs." + a +
                     "</Name>\n          <DataType>REAL</DataType>\n          <BitSize>32</BitSize>\n"
                     "          <BitOffs>" + std::to_string(kInputBits + 32 * k) + "</BitOffs>\n        </Variable>\n";
    }
    bool ok = replaceOnce(map, "</DeviceDescription>",
                          "  <Device name=\"endsensor\" link=\"true\" type=\"12\">\n" + items +
                              "  </Device>\n</DeviceDescription>");
    ok = ok && replaceOnce(eni, "    <ProcessImage>",
                           "    <Slave>\n      <Info>\n        <Name>Force sensor</Name>\n"
                           "        <PhysAddr>1010</PhysAddr>\n        <AutoIncAddr>65527</AutoIncAddr>\n"
                           "        <VendorId>0</VendorId>\n        <ProductCode>12</ProductCode>\n"
                           "      </Info>\n    </Slave>\n    <ProcessImage>");
    ok = ok && replaceOnce(eni, "<ByteSize>324</ByteSize>", "<ByteSize>348</ByteSize>");
    ok = ok && replaceOnce(eni, "      </Inputs>", variables + "      </Inputs>");
    if (!ok) std::fprintf(stderr, "the home template's bus files have changed: no force sensor\n");
    brix::test::writeText(mapPath, map);
    brix::test::writeText(eniPath, eni);
    std::string identity;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) identity += std::string(identity.empty() ? "" : ",") + (r == c ? "1" : "0");
    brix::test::writeText(home + "/util/sensor_config.json",
                          R"({"end_sensor_parameters":{"mass":0,"transform_matrix":[)" + identity +
                              R"(],"zero_bias":[0,0,0,0,0,0],"protection_force_torque":[0,0,0,0,0,0],)"
                              R"("filter_bandwidth":[0,0,0,0,0,0]}})");
    brix::test::writeText(home + "/project/project_1/project_setting.json", R"({"tcp_output_force":[1,0,0]})");
}

// The flange pose the simulated sensor sees: the controller's measured one.
class MeasuredFlange : public v::busdevice::SimForceSensor::PoseSource {
public:
    bool flangePose(v::busdevice::SimForceSensor::Pose& pose) override {
        const RobotState* state = GlobalValue::s_robot_state.load();
        if (state == nullptr) return false;
        pose = state->flangePose;
        return true;
    }
};

}  // namespace rc::control::e2e
