// An external axis, end to end: a home whose topology puts a linear track's
// CiA 402 drive on the simulated bus beside the arm ("eaxis1", its
// parameters in the topology's axis document) and whose project configures
// one scheme over it ("track", enabled with the arm). A browser client on
// the websocket port powers and enables the arm, then moves the arm and the
// track together to their targets; a second move whose track target lies
// beyond the axis's position limits is refused with its record, and neither
// the arm nor the track moves. So are requests of a hostile peer's size: a
// hundred thousand scheme names, a target row of a hundred thousand values.
// A calibration of the track's zero offset, alone or with the scheme's,
// whose offset would make the axis's bias infinite is refused with the
// reason, and neither the axis nor a document changes; once the axis took
// the infinite bias while the reply said success, its save was refused from
// then on, and the axis's parameters were answered in text that is no JSON.
// So is a positioner calibration of a dof whose point count overflowed.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "WebReplies.h"
#include "busdevice/control/BusControl.h"
#include "common/JsonParse.h"
#include "busdevice/control/EAxisControl.h"
#include "control/model/EAxisScheme.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr auto kActiveLimit = std::chrono::seconds(15);
constexpr auto kSettleLimit = std::chrono::seconds(5);

// The track: linear, 0.01 m of travel per motor revolution, 0.5 m/s at
// most, taken at 0.1 m/s by the move; its range -0.2 to 0.8 m.
constexpr double kTrackLower = -0.2;
constexpr double kTrackUpper = 0.8;
constexpr double kTrackTarget = 0.3;   // m
constexpr double kTrackSpeed = 0.1;    // m/s
constexpr double kBeyondUpper = 0.85;  // m
constexpr double kPositionBand = 1e-4;  // m or rad, the settled position's

int g_webPort = 0;

bool replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// The drive's process data as every joint drive of the template has it,
// appended after the template's images (324 input and 224 output bytes).
struct Variable {
    const char* name;
    const char* type;
    int bits;
};
constexpr Variable kInputs[] = {{"actualPos", "DINT", 32},    {"actualVel", "DINT", 32},
                                {"actualTorq", "INT", 16},    {"auxiliaryPos", "DINT", 32},
                                {"auxiliaryVel", "DINT", 32}, {"auxiliaryTorq", "INT", 16},
                                {"actualMode", "SINT", 8},    {"statusWord", "UINT", 16},
                                {"digitalInputs", "UDINT", 32}, {"errorcode", "UDINT", 32}};
constexpr Variable kOutputs[] = {{"targetPos", "DINT", 32},  {"targetVel", "DINT", 32},
                                 {"targetTorq", "INT", 16},  {"targetMode", "SINT", 8},
                                 {"controlWord", "UINT", 16}, {"digitalOutputs", "UINT", 16},
                                 {"safetyBoardState", "USINT", 8}, {"torqueBand", "UDINT", 32}};
constexpr int kTemplateInputBytes = 324;
constexpr int kTemplateOutputBytes = 224;
constexpr char kSlave[] = "Track drive";

template <std::size_t N>
std::string variables(const Variable (&list)[N], const char* direction, int firstBit, int& bits) {
    std::string out;
    bits = 0;
    for (const Variable& v : list) {
        out += std::string("        <Variable>\n          <Name>") + kSlave + "." + direction + "." + v.name +
               "</Name>\n          <DataType>" + v.type + "</DataType>\n          <BitSize>" +
               std::to_string(v.bits) + "</BitSize>\n          <BitOffs>" + std::to_string(firstBit + bits) +
               "</BitOffs>\n        </Variable>\n";
        bits += v.bits;
    }
    return out;
}

// The topology "track": the template's bus files with the track's drive
// added, the axis document, and the project's scheme document.
void trackHome(const std::string& home) {
    ASSERT_TRUE(setWebPort(home, g_webPort));
    std::string map = brix::test::readText(home + "/util/SIM6/name_map.xml");
    std::string eni = brix::test::readText(home + "/util/SIM6/eni.xml");
    std::string items;
    for (const Variable& v : kInputs)
        items += std::string("    <item name=\"") + v.name + "\" map=\"" + kSlave + ".Inputs." + v.name + "\"/>\n";
    for (const Variable& v : kOutputs)
        items += std::string("    <item name=\"") + v.name + "\" map=\"" + kSlave + ".Outputs." + v.name + "\"/>\n";
    int inBits = 0;
    int outBits = 0;
    const std::string in = variables(kInputs, "Inputs", kTemplateInputBytes * 8, inBits);
    const std::string out = variables(kOutputs, "Outputs", kTemplateOutputBytes * 8, outBits);
    bool ok = replaceOnce(map, "</DeviceDescription>",
                          "  <Device name=\"eaxis1\" link=\"true\" type=\"11\">\n" + items + "  </Device>\n"
                          "</DeviceDescription>");
    ok = ok && replaceOnce(eni, "    <ProcessImage>",
                           std::string("    <Slave>\n      <Info>\n        <Name>") + kSlave +
                               "</Name>\n        <PhysAddr>1010</PhysAddr>\n        <AutoIncAddr>65527</AutoIncAddr>\n"
                               "        <VendorId>0</VendorId>\n        <ProductCode>2</ProductCode>\n"
                               "      </Info>\n    </Slave>\n    <ProcessImage>");
    ok = ok && replaceOnce(eni, "<ByteSize>" + std::to_string(kTemplateInputBytes) + "</ByteSize>",
                           "<ByteSize>" + std::to_string(kTemplateInputBytes + inBits / 8) + "</ByteSize>");
    ok = ok && replaceOnce(eni, "<ByteSize>" + std::to_string(kTemplateOutputBytes) + "</ByteSize>",
                           "<ByteSize>" + std::to_string(kTemplateOutputBytes + outBits / 8) + "</ByteSize>");
    ok = ok && replaceOnce(eni, "      </Inputs>", in + "      </Inputs>");
    ok = ok && replaceOnce(eni, "      </Outputs>", out + "      </Outputs>");
    ASSERT_TRUE(ok) << "the home template's bus files have changed: no track drive";
    const std::string topology = home + "/topology/track";
    std::filesystem::create_directories(topology);
    brix::test::writeText(topology + "/name_map.xml", map);
    brix::test::writeText(topology + "/eni.xml", eni);
    // A topology's bus files come with its sensor document: no sensor,
    // a unit calibration.
    std::string identity;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) identity += std::string(identity.empty() ? "" : ",") + (r == c ? "1" : "0");
    brix::test::writeText(topology + "/sensor_config.json",
                          R"({"end_sensor_parameters":{"mass":0,"transform_matrix":[)" + identity +
                              R"(],"zero_bias":[0,0,0,0,0,0],"protection_force_torque":[0,0,0,0,0,0],)"
                              R"("filter_bandwidth":[0,0,0,0,0,0]}})");
    char axis[512];
    std::snprintf(axis, sizeof axis,
                  R"({"eaxis_params":[{"name":"eaxis1","type":0,"mode":0,"ref_velo":0.2,"ref_acc":0.5,)"
                  R"("ref_jerk":5,"max_velo":0.5,"max_acc":1,"encoder_type":0,"encoder_resolution":524288,)"
                  R"("position_bias":0,"screw_lead":0.01,"invert":false,"position_limit":[%g,%g]}]})",
                  kTrackLower, kTrackUpper);
    brix::test::writeText(topology + "/eaxis_config.json", axis);
    brix::test::writeText(home + "/project/project_1/eaxis_scheme_config.json",
                          R"({"eaxis_scheme_params":[{"name":"track","type":0,"axis_name":["eaxis1","",""],)"
                          R"("base":[0,0,0,0,0,0],"dh":[[0,0,0,0],[0,0,0,0],[0,0,0,0]],"dof":1,"install":0,)"
                          R"("auto_enable":true}]})");
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        doc.RemoveMember("topology");
        doc.AddMember("topology", rapidjson::Value("track", a), a);
        return true;
    }));
}

std::string jsonArray(const Joints& q) {
    std::string out = "[";
    for (std::size_t j = 0; j < q.size(); ++j) {
        char number[32];
        std::snprintf(number, sizeof number, "%.9f", q[j]);
        out += (j ? "," : "") + std::string(number);
    }
    return out + "]";
}

std::string moveRequest(int id, const Joints& q, double track) {
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  R"(,"speed":30,"eaxis_scheme_name":["track"],"eaxis_pos":[[%.6f]],"eaxis_vel":[%.6f]}})", track,
                  kTrackSpeed);
    return R"({"task":"movejEAxis","id":)" + std::to_string(id) + R"(,"block":true,"req":{"pos":)" + jsonArray(q) +
           tail;
}

// The replies of the requests, sent one after the other by the browser
// client; an empty document when the client printed no list.
rapidjson::Document browser(const std::string& requests) {
    const std::string out = runPeer("eaxis_move_client.py", std::to_string(g_webPort) + " '" + requests + "'");
    rapidjson::Document replies;
    (void)v::common::parseJson(replies, out.data(), out.size());
    if (!replies.IsArray()) std::fprintf(stderr, "browser client: %s\n", out.c_str());
    return replies;
}

TEST(EAxisMotionEndToEndTest, TheTrackMovesWithTheArmAndATargetBeyondItsRangeIsRefused) {
    g_webPort = unusedLoopbackPort();
    ASSERT_NE(g_webPort, 0);
    ControllerRun run("brix-eaxis-motion", trackHome);
    ASSERT_TRUE(run.waitReady(kReadyLimit));

    // The drive, its axis and the scheme, as the documents configure them.
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->eaxis_controls.size(), 1u);
    v::busdevice::EAxisControl& axis = *bus->eaxis_controls[0];
    EXPECT_EQ(axis.getName(), "eaxis1");
    EXPECT_DOUBLE_EQ(axis.getEAxisParam().position_limit[1], kTrackUpper);
    ASSERT_EQ(GlobalValue::s_eaxis_scheme_vec.size(), 1u);
    const EAxisScheme& scheme = *GlobalValue::s_eaxis_scheme_vec[0];
    EXPECT_TRUE(scheme.getEAxisSchemeValidState());
    EXPECT_EQ(scheme.getEAxisSchemeDof(), 1);
    RobotState* state = GlobalValue::s_robot_state.load();
    ASSERT_NE(state, nullptr);
    drainErrors();

    UiHeartbeat heartbeat;
    rapidjson::Document up =
        browser(R"([{"task":"powerOn","id":1,"block":true},{"task":"enable","id":2,"block":true}])");
    ASSERT_TRUE(up.IsArray() && up.Size() == 2u);
    ASSERT_TRUE(succeeded(up[0]) && succeeded(up[1])) << describe(drainErrors());
    // The scheme follows the arm's enable on its own.
    ASSERT_TRUE(waitUntil([&] { return scheme.getEAxisSchemeActiveState(); }, kActiveLimit))
        << "robot state " << GlobalValue::s_state_robot.load() << ", track status " << axis.getAxisStatus()
        << ", mode " << static_cast<int>(axis.getMotionMode()) << "\n"
        << describe(drainErrors());

    Joints start{};
    for (std::size_t j = 0; j < kJoints; ++j) start[j] = state->commandPosition[j];
    const double trackStart = axis.getPosition();
    EXPECT_NEAR(trackStart, state->eaxisCommandPosition[0], kPositionBand) << "the enable seeds the track's command";
    Joints target = start;
    for (std::size_t j = 0; j < kJoints; ++j) target[j] += (j % 2 ? -6.0 : 6.0) * v::mbl::deg2rad;

    const auto moved = Clock::now();
    rapidjson::Document move = browser("[" + moveRequest(3, target, kTrackTarget) + "]");
    ASSERT_TRUE(move.IsArray() && move.Size() == 1u);
    ASSERT_TRUE(succeeded(move[0])) << describe(drainErrors());
    const double moveSeconds = std::chrono::duration<double>(Clock::now() - moved).count();
    std::printf("[ figures  ] track 0.3 m at 0.1 m/s with the arm: reply after %.3f s on the controller's clock\n",
                moveSeconds);
    // At 0.1 m/s the track alone needs 3 s for its 0.3 m.
    EXPECT_GE(moveSeconds, (kTrackTarget - trackStart) / kTrackSpeed - 0.1);
    EXPECT_TRUE(waitUntil(
        [&] {
            bool there = std::fabs(axis.getPosition() - kTrackTarget) < kPositionBand;
            for (std::size_t j = 0; j < kJoints; ++j)
                there = there && std::fabs(state->jointPosition[j] - target[j]) < kPositionBand;
            return there;
        },
        kSettleLimit))
        << "track at " << axis.getPosition();
    EXPECT_NEAR(kTrackTarget, state->eaxisCommandPosition[0], 1e-9);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(target[j], state->commandPosition[j], 1e-9) << j;
    drainErrors();

    // Beyond the track's upper limit: refused with its reason, nothing moves.
    Joints back = start;
    rapidjson::Document refused = browser("[" + moveRequest(4, back, kBeyondUpper) + "]");
    ASSERT_TRUE(refused.IsArray() && refused.Size() == 1u);
    EXPECT_FALSE(succeeded(refused[0]));
    const std::vector<RCError> errors = drainErrorsUntil(
        [](const std::vector<RCError>& seen) {
            for (const RCError& e : seen)
                if (std::string(e.detail).find("Eaxis target over position limit") != std::string::npos) return true;
            return false;
        },
        std::chrono::milliseconds(3000));
    bool recorded = false;
    for (const RCError& e : errors) {
        if (std::string(e.detail) != "Eaxis target over position limit,eaxis1") continue;
        recorded = true;
        EXPECT_EQ(e.code, 0x0003000Du);
        EXPECT_STREQ(e.message, "Eaxis move error");
    }
    EXPECT_TRUE(recorded) << describe(errors);
    sleepFor(std::chrono::milliseconds(500));
    EXPECT_NEAR(kTrackTarget, state->eaxisCommandPosition[0], 1e-9);
    EXPECT_NEAR(kTrackTarget, axis.getPosition(), kPositionBand);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(target[j], state->commandPosition[j], 1e-9) << j;

    // A hostile peer's lists: each is read only one entry past its bound
    // and refused for its reason; nothing moves.
    struct Hostile {
        const char* what;
        const char* lists;  // the request's scheme lists, widened by the client
    } const hostile[] = {
        {"a hundred thousand names",
         R"("eaxis_scheme_name":{"repeat":"track","times":100000},"eaxis_pos":{"repeat":[0.1],"times":100000},)"
         R"("eaxis_vel":{"repeat":0.1,"times":100000})"},
        {"a row of a hundred thousand values",
         R"("eaxis_scheme_name":["track"],"eaxis_pos":[{"repeat":0.1,"times":100000}],"eaxis_vel":[0.1])"},
    };
    int hostileId = 40;
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.what);
        drainErrors();
        const std::string request = R"({"task":"movejEAxis","id":)" + std::to_string(hostileId++) +
                                    R"(,"block":true,"req":{"pos":)" + jsonArray(start) + R"(,"speed":30,)" + h.lists +
                                    "}}";
        rapidjson::Document reply = browser("[" + request + "]");
        ASSERT_TRUE(reply.IsArray() && reply.Size() == 1u);
        EXPECT_FALSE(succeeded(reply[0]));
        const std::vector<RCError> records = drainErrorsUntil(
            [](const std::vector<RCError>& seen) {
                for (const RCError& e : seen)
                    if (std::string(e.detail).find("the external-axis schemes): Parameter mismatch") !=
                        std::string::npos)
                        return true;
                return false;
            },
            std::chrono::milliseconds(3000));
        bool why = false;
        for (const RCError& e : records)
            why = why || std::string(e.detail).find("the external-axis schemes): Parameter mismatch") != std::string::npos;
        EXPECT_TRUE(why) << describe(records);
        sleepFor(std::chrono::milliseconds(500));
        EXPECT_NEAR(kTrackTarget, state->eaxisCommandPosition[0], 1e-9);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(target[j], state->commandPosition[j], 1e-9) << j;
    }

    // The controller still serves: the arm and the track go back.
    waitStopsEnded();
    rapidjson::Document home = browser("[" + moveRequest(5, start, 0.0) + "]");
    ASSERT_TRUE(home.IsArray() && home.Size() == 1u);
    EXPECT_TRUE(succeeded(home[0])) << describe(drainErrors());
    EXPECT_TRUE(waitUntil([&] { return std::fabs(axis.getPosition()) < kPositionBand; }, kSettleLimit))
        << "track at " << axis.getPosition();
}

// The track's zero offset from its position_bias in the axis document
// (motor radians; 0.01 m of travel per revolution).
double storedTrackBias(const std::string& home) {
    rapidjson::Document doc;
    const std::string text = brix::test::readText(home + "/topology/track/eaxis_config.json");
    (void)v::common::parseJson(doc, text.data(), text.size());
    if (!doc.IsObject() || !doc.HasMember("eaxis_params") || !doc["eaxis_params"].IsArray() ||
        doc["eaxis_params"].Empty() || !doc["eaxis_params"][0].HasMember("position_bias"))
        return NAN;
    return doc["eaxis_params"][0]["position_bias"].GetDouble();
}

TEST(EAxisMotionEndToEndTest, AZeroOffsetThatWouldNotBeFiniteIsRefusedWithTheReason) {
    g_webPort = unusedLoopbackPort();
    ASSERT_NE(g_webPort, 0);
    ControllerRun run("brix-eaxis-calib", trackHome);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const std::string home = run.home().path();
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->eaxis_controls.size(), 1u);
    v::busdevice::EAxisControl& axis = *bus->eaxis_controls[0];
    const std::string axisFile = brix::test::readText(home + "/topology/track/eaxis_config.json");
    const std::string schemeFile = brix::test::readText(home + "/project/project_1/eaxis_scheme_config.json");
    ASSERT_EQ(0.0, storedTrackBias(home)) << axisFile;
    ASSERT_EQ(0.0, axis.getEAxisParam().position_bias);

    // 1e306 m on a 0.01 m lead is 2 pi 1e308 rad, past the largest double.
    // The scheme calibration's points are a 0.2 m straight travel, which
    // the solver takes.
    const std::string points = R"("calib_pos":[[0.5,0,0.3,0,0,0],[0.3,0,0.3,0,0,0]],"eaxis_pos":[[0,0.2,0]])";
    rapidjson::Document refused = browser(
        R"([{"task":"calibEAxisPosBias","id":1,"req":{"name":"eaxis1","calib_pos":1e306}},)"
        R"({"task":"eaxisCalib","id":2,"req":{"name":"track","dof":1,"type":0,"install":0,)"
        R"("eaxis_name":["eaxis1"],"zero_eaxis_pos":[1e306],)" + points + R"(}},)"
        R"({"task":"eaxisCalib","id":3,"req":{"name":"track","dof":2000000000,"type":1,"install":0,"calib_pos":[]}},)"
        R"({"task":"getEAxisParam","id":4,"req":{"name":"eaxis1"}}])");
    struct Refusal {
        const char* what;
        const char* error;
    };
    const Refusal refusals[] = {
        {"the zero offset alone", "Set eaxis parameters error: Eaxis position bias not finite"},
        {"with the scheme's", "EAxis scheme calibration error: Eaxis position bias not finite"},
        // Its points once counted as dof x 3, past what an int holds.
        {"a positioner of two thousand million axes", "Task parse error"}};
    const rapidjson::SizeType read = static_cast<rapidjson::SizeType>(std::size(refusals));
    ASSERT_TRUE(refused.IsArray() && refused.Size() == read + 1);
    for (rapidjson::SizeType k = 0; k < read; ++k) {
        SCOPED_TRACE(refusals[k].what);
        EXPECT_FALSE(succeeded(refused[k]));
        EXPECT_EQ(refusals[k].error, errorOf(refused[k]));
    }
    // Nothing of them is in force, in memory or on disk.
    ASSERT_TRUE(succeeded(refused[read]));
    EXPECT_EQ(0.0, refused[read]["res"]["position_bias"].GetDouble());
    EXPECT_EQ(0.0, axis.getEAxisParam().position_bias);
    EXPECT_EQ(axisFile, brix::test::readText(home + "/topology/track/eaxis_config.json"));
    EXPECT_EQ(schemeFile, brix::test::readText(home + "/project/project_1/eaxis_scheme_config.json"));

    // A plain offset after them is applied and saved: 0.001 m is 0.2 pi rad.
    rapidjson::Document plain =
        browser(R"([{"task":"calibEAxisPosBias","id":5,"req":{"name":"eaxis1","calib_pos":0.001}}])");
    ASSERT_TRUE(plain.IsArray() && plain.Size() == 1u);
    EXPECT_TRUE(succeeded(plain[0])) << errorOf(plain[0]);
    const double expected = 0.001 * 2.0 * M_PI / 0.01;
    EXPECT_NEAR(expected, axis.getEAxisParam().position_bias, 1e-12);
    EXPECT_NEAR(expected, storedTrackBias(home), 1e-12);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
