#include "control/task/frame/FrameTasks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "control/base/GlobalValue.h"
#include "control/filesystem/RobotModelBuild.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/task/SetupRequest.h"
#include "control/task/frame/ToolLoadRefresh.h"
#include "tpl/segment/EAxisSchemeParams.h"

namespace rc::control {

namespace {

constexpr std::size_t kDescribeSize = 512;
// A user frame carried by an independently installed scheme is named this
// followed by the scheme's name.
constexpr char kSchemeWobjPrefix[] = "Wobjbasedon";

// The frame's name: a text of at most 31 bytes.
FrameName frameName(const SetupRequest& req) {
    FrameName out;
    if (!out.set(req.text("name"))) SetupRequest::refuse("name", "is longer than 31 bytes");
    return out;
}

void setPose(v::rtl::Coordinate& frame, const std::array<double, 3>& xyz, const std::array<double, 3>& rpy) {
    for (std::size_t i = 0; i < 3; ++i) {
        frame.pose[i] = xyz[i];
        frame.pose[i + 3] = rpy[i];
    }
}

// Ixx, Ixy, Ixz, Iyy, Iyz, Izz to the symmetric matrix.
v::kdl::Matrix3 inertiaMatrix(const std::array<double, 6>& t) {
    v::kdl::Matrix3 m;
    const double rows[3][3] = {{t[0], t[1], t[2]}, {t[1], t[3], t[4]}, {t[2], t[4], t[5]}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = rows[r][c];
    return m;
}

// True when an independently installed, valid scheme carries the frame of
// this name ("Wobjbasedon" followed by the scheme's name, exact case).
bool carriedByScheme(const char* name) {
    constexpr std::size_t kPrefix = sizeof kSchemeWobjPrefix - 1;
    if (std::strncmp(name, kSchemeWobjPrefix, kPrefix) != 0) return false;
    bool carried = false;
    // The schemes as handed to the arm cycle, whose thread runs the task.
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        if (!scheme || !scheme->getEAxisSchemeValidState()) continue;
        if (scheme->getEAxisSchemeParam().install != v::tpl::EAXIS_INSTALL_INDEPENDENT) continue;
        if (scheme->getEAxisSchemeName() == name + kPrefix) carried = true;
    }
    return carried;
}

// Publishes the edited frame record. False only when every slot of the
// record was busy: the task then tries again in its next cycle rather than
// lose the change. A model whose record the start-up has not published yet
// is left alone.
template <class Edit>
bool editFrames(RobotModel& model, Edit&& edit) {
    if (!model.coordinate) return true;
    return model.coordinate.update(edit);
}

// The refresh after a change of the tool frame or a load, on the record
// just published.
void refreshToolLoad(ToolLoadRefresh& refresh, const RobotModel& model) {
    const RobotModel::CoordinateRecords::Reader frames = model.coordinate.read();
    if (frames) refresh.run(model, *frames);
}

RobotModel* robotModel() { return GlobalValue::s_robot_model.load(std::memory_order_acquire); }

void appendSix(char* text, std::size_t size, const double* v) {
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%f,%f,%f,%f,%f,%f ", v[0], v[1], v[2], v[3], v[4], v[5]);
}

}  // namespace

bool FrameName::set(const std::string& text) {
    if (text.size() >= kCapacity) return false;
    text_.fill('\0');
    std::memcpy(text_.data(), text.data(), text.size());
    return true;
}

// ---- "setCoordTcp" ----

std::string SetCoordTcpTask::getDescribe() {
    char text[kDescribeSize];
    const double bias[6] = {xyz[0], xyz[1], xyz[2], rpy[0], rpy[1], rpy[2]};
    std::snprintf(text, sizeof text, "SetCoordTcpTask:name:%s bias:", name.c_str());
    appendSix(text, sizeof text, bias);
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "load:%f loadPose:%f,%f,%f inertiatensor:", mass, centroid[0],
                  centroid[1], centroid[2]);
    appendSix(text, sizeof text, inertiatensor.data());
    return text;
}

void SetCoordTcpTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    SetCoordTcpTask read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.name = frameName(req);
        read.xyz = req.numbers<3>("xyz");
        read.rpy = req.numbers<3>("rpy");
        read.mass = req.number("mass");
        read.centroid = req.numbers<3>("centroid");
        if (req.find("inertiatensor") != nullptr) read.inertiatensor = req.numbers<6>("inertiatensor");
        else read.inertiatensor = inertiatensor;
    });
    applyRequestHeader(header);
    name = read.name;
    xyz = read.xyz;
    rpy = read.rpy;
    mass = read.mass;
    centroid = read.centroid;
    inertiatensor = read.inertiatensor;
}

bool SetCoordTcpTask::checkValid() { return !(mass < 0.0); }

void SetCoordTcpTask::run(void*) {
    // One per class, built on the first run on the arm cycle's thread.
    static ToolLoadRefresh refresh;
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            v::rtl::Coordinate& tool = r.tool.coordinate;
            tool.name.assign(name.c_str());
            setPose(tool, xyz, rpy);
            r.tool.tool.mass = mass;
            for (int i = 0; i < 3; ++i) r.tool.tool.cog(i) = centroid[static_cast<std::size_t>(i)];
            r.tool.tool.inertia = inertiaMatrix(inertiatensor);
        });
        if (!written) return;
        refreshToolLoad(refresh, *model);
    }
    setToEnd(Finished);
}

// ---- "setCoordUser" ----

std::string SetCoordUserTask::getDescribe() {
    char text[kDescribeSize];
    const double bias[6] = {xyz[0], xyz[1], xyz[2], rpy[0], rpy[1], rpy[2]};
    std::snprintf(text, sizeof text, "SetCoordUserTask:name:%s bias:", name.c_str());
    appendSix(text, sizeof text, bias);
    return text;
}

void SetCoordUserTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    SetCoordUserTask read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.name = frameName(req);
        read.xyz = req.numbers<3>("xyz");
        read.rpy = req.numbers<3>("rpy");
    });
    applyRequestHeader(header);
    name = read.name;
    xyz = read.xyz;
    rpy = read.rpy;
}

void SetCoordUserTask::run(void*) {
    GlobalValue::s_isEaxisUser.store(carriedByScheme(name.c_str()));
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            v::rtl::Coordinate& user = r.userCoordinate();
            user.name.assign(name.c_str());
            setPose(user, xyz, rpy);
        });
        if (!written) return;
    }
    setToEnd(Finished);
}

// ---- "setLoadData" ----

std::string SetLoadDataTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetLoadDataTask:mass:%f mass_centre:%f,%f,%f ", mass, mass_centre[0],
                  mass_centre[1], mass_centre[2]);
    return text;
}

void SetLoadDataTask::run(void*) {
    // One per class, separate from the tool frame task's: built on the
    // first run on the slow cycle's thread.
    static ToolLoadRefresh refresh;
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            v::kdl::RigidBodyDyParam& payload = r.tool.payload;
            payload.mass = mass;
            for (int i = 0; i < 3; ++i) payload.cog(i) = mass_centre[static_cast<std::size_t>(i)];
            payload.inertia = v::kdl::Matrix3();
        });
        if (!written) return;
        refreshToolLoad(refresh, *model);
    }
    setToEnd(Finished);
}

// ---- the frame offsets ----

std::string SetCoordinateTcpOffsetTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetCoordinateTcpOffsetTask:active:%d coord_offset:", active ? 1 : 0);
    appendSix(text, sizeof text, coord_offset.data());
    return text;
}

void SetCoordinateTcpOffsetTask::run(void*) { setToEnd(Finished); }

std::string SetCoordinateUserOffsetTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetCoordinateUserOffsetTask:active:%d coord_offset:", active ? 1 : 0);
    appendSix(text, sizeof text, coord_offset.data());
    return text;
}

void SetCoordinateUserOffsetTask::run(void*) {
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            v::rtl::Coordinate& user = r.userCoordinate();
            user.biasActive = active;
            user.bias = active ? coord_offset : std::array<double, 6>{};
        });
        if (!written) return;
    }
    setToEnd(Finished);
}

// ---- "setG" ----

std::string SetGTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetGTask:ry:%f rz:%f", ry, rz);
    return text;
}

bool SetGTask::checkValid() { return std::fabs(ry) <= M_PI && std::fabs(rz) <= M_PI; }

void SetGTask::run(void*) {
    // One per class, built on the first run on the arm cycle's thread.
    static ToolLoadRefresh refresh;
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            robotmodelbuild::mountingGravity(ry, rz, r.gravity, r.baseCoordinate().pose);
        });
        if (!written) return;
        refreshToolLoad(refresh, *model);
    }
    setToEnd(Finished);
}

}  // namespace rc::control
