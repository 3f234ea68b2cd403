// The simulated force sensor's spring contact: depth behind the plane times
// the stiffness, along the plane's normal, seen in the flange's axes; the
// weight of the load it carries and its gauges' offset.
#include <gtest/gtest.h>

#include <cmath>

#include "busdevice/sim/SimForceSensor.h"
#include "mbl/Constants.h"

namespace v::busdevice {
namespace {

using v::mbl::PI;
using Contact = SimForceSensor::Contact;
using Pose = SimForceSensor::Pose;
using Wrench = SimForceSensor::Wrench;

TEST(SimForceSensorTest, SpringContactInTheFlangeAxes) {
    Contact floor;  // the plane z = 0.2 m, facing up, 5000 N/m
    floor.point = {0, 0, 0.2};
    floor.stiffness = 5000;
    Contact wall = floor;  // the plane x = 0.5 m facing -x
    wall.point = {0.5, 0, 0};
    wall.normal = {-1, 0, 0};
    struct Case {
        const char* name;
        Contact contact;
        Pose pose;
        Wrench expected;  // worked by hand
    } const cases[] = {
        {"above the floor", floor, {0.1, 0.1, 0.25, 0, 0, 0}, {}},
        {"on the floor", floor, {0.1, 0.1, 0.2, 0, 0, 0}, {}},
        {"2 mm into it, flange upright", floor, {0.1, 0.1, 0.198, 0, 0, 0}, {0, 0, 10, 0, 0, 0}},
        // Flange turned by pi about x: its z axis points down, so the
        // upward push is -z in its axes.
        {"2 mm into it, flange pointing down", floor, {0, 0, 0.198, PI, 0, 0}, {0, 0, -10, 0, 0, 0}},
        // Turned by pi/2 about z: world x is the flange's -y.
        {"1 mm into the wall, flange turned", wall, {0.501, 0, 0, 0, 0, PI / 2}, {0, 5, 0, 0, 0, 0}},
        {"no stiffness, no contact", Contact{}, {0, 0, -1, 0, 0, 0}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Wrench w = SimForceSensor::contactWrench(k.contact, k.pose);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(w[i], k.expected[i], 1e-9) << i;
    }
}

TEST(SimForceSensorTest, CarriedLoadWeighsOnTheFlangeAxesAboutItsCentroid) {
    using Load = SimForceSensor::Load;
    Load side;  // 2 kg, 10 cm out along the flange's x, g = 9.8 straight down
    side.mass = 2;
    side.centroid = {0.1, 0, 0};
    side.gravity = {0, 0, -9.8};
    Load below = side;  // 5 cm out along its y
    below.centroid = {0, 0.05, 0};
    Load offsetOnly;
    offsetOnly.offset = {1, -2, 3, 0.1, -0.2, 0.3};
    Load both = side;
    both.offset = offsetOnly.offset;
    struct Case {
        const char* name;
        Load load;
        Pose pose;
        Wrench expected;  // worked by hand: F = R^T m g, M = c x F, plus the offset
    } const cases[] = {
        // F = (0, 0, -19.6); c x F = (0, 0.1 * 19.6, 0).
        {"flange upright", side, {0.3, 0.1, 0.5, 0, 0, 0}, {0, 0, -19.6, 0, 1.96, 0}},
        // Turned by pi about x: the weight is +z in the flange's axes;
        // c x F = (0.05 * 19.6, 0, 0).
        {"flange pointing down", below, {0, 0, 0.4, PI, 0, 0}, {0, 0, 19.6, 0.98, 0, 0}},
        // Turned by pi/2 about y: the flange's x points down, so the weight
        // lies along it and has no lever about the centroid's line.
        {"centroid straight below", side, {0, 0, 0.4, 0, PI / 2, 0}, {19.6, 0, 0, 0, 0, 0}},
        {"no mass: the offset alone", offsetOnly, {0, 0, 0.4, 0.3, -0.2, 1}, {1, -2, 3, 0.1, -0.2, 0.3}},
        {"weight and offset add", both, {0.3, 0.1, 0.5, 0, 0, 0}, {1, -2, -16.6, 0.1, 1.76, 0.3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Wrench w = SimForceSensor::loadWrench(k.load, k.pose);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(w[i], k.expected[i], 1e-9) << i;
    }
}

class FixedPose : public SimForceSensor::PoseSource {
public:
    bool flangePose(Pose& pose) override {
        pose = value;
        return known;
    }
    Pose value{};
    bool known = true;
};

TEST(SimForceSensorTest, EachCycleReportsTheContactOfThePoseSource) {
    // Maps without the sensor's variables: the contact is still worked out,
    // only no process image is written.
    struct NoVariables : DataMapBase {
        void getDataInfobyName(const std::string&, int& bitOffset, int& bitSize, char** buffer) const override {
            bitOffset = -1;
            bitSize = 0;
            if (buffer) *buffer = nullptr;
        }
        DataInfo* find(const std::string&) const override { return nullptr; }
        int insert(const std::string&, std::int32_t, std::int32_t, char*, bool) override { return -1; }
    };
    NameMapDriver nameMap{"", nullptr};
    NoVariables dataMap;
    SimForceSensor sensor(nameMap, dataMap, "endsensor", true);
    EXPECT_FALSE(sensor.complete()) << "no such variables in empty maps";
    std::uint8_t in[8] = {}, out[8] = {};
    sensor.onCycle(out, in, sizeof in);
    EXPECT_EQ(sensor.wrench(), Wrench{}) << "no pose source: nothing";
    FixedPose source;
    source.value = {0, 0, 0.195, 0, 0, 0};
    sensor.setPoseSource(&source);
    Contact c;
    c.point = {0, 0, 0.2};
    c.stiffness = 2000;
    sensor.setContact(c);
    sensor.onCycle(out, in, sizeof in);
    EXPECT_NEAR(sensor.wrench()[2], 10.0, 1e-9);
    SimForceSensor::Load load;
    load.mass = 1;
    load.gravity = {0, 0, -10};
    load.offset = {0, 0, 0.5, 0, 0, 0};
    sensor.setLoad(load);
    sensor.onCycle(out, in, sizeof in);
    EXPECT_NEAR(sensor.wrench()[2], 10.0 - 10.0 + 0.5, 1e-9) << "contact, weight and offset add";
    source.known = false;
    sensor.onCycle(out, in, sizeof in);
    EXPECT_EQ(sensor.wrench(), Wrench{});
    sensor.setPoseSource(nullptr);
}

}  // namespace
}  // namespace v::busdevice
