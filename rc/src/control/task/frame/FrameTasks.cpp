/*
 * Carries out the requests that set the tool, work object, load, offset and gravity, and those
 * that compute a frame or a circle's centre from taught points. fromString reads a request into
 * temporaries and takes the values over only when all of them could be read; checkValid, where a
 * task has one, holds them to their limits, and run does the work. Setters edit the model's shared
 * coordinate record and stay unended while no slot of it is free, so a later cycle tries again.
 * Calibrations leave that record alone and keep their result in the task for toString to report.
 */
#include "control/task/frame/FrameTasks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/filesystem/RobotModelBuild.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/task/NameField.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/BoundsWalk.h"
#include "control/task/UnusableValue.h"
#include "control/task/frame/ToolLoadRefresh.h"
#include "mbl/Frame.h"
#include "rtl/calibration/CircleCenterCalib.h"
#include "rtl/calibration/TCPCalib4.h"
#include "rtl/calibration/TCPCalib6.h"
#include "rtl/calibration/UserCalibrate.h"
#include "tpl/segment/EAxisSchemeParams.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;


// Texts beyond this are cut, not overrun: %f prints 1e300 with 308 characters, so extreme values
// can use up the buffer before the last field.
constexpr std::size_t kDescribeSize = 512;
// A user frame carried by an independently installed scheme is named this
// followed by the scheme's name.
constexpr char kSchemeWobjPrefix[] = "Wobjbasedon";

// The frame's name: a text of at most 31 bytes.
FrameName frameName(const SetupRequest& req) {
    // set says only that the name was not taken, so the zero byte is searched for afterwards to
    // choose between the two reasons.
    FrameName out;
    const std::string& name = req.text("name");
    if (!out.set(name))
        SetupRequest::refuse("name", name.find('\0') != std::string::npos ? "holds a zero byte" : "is longer than 31 bytes");
    return out;
}

// Writes the pose alone. The frame's bias and biasActive stay as they were, so callers that mean
// to change the offset must do so themselves.
void setPose(v::rtl::Coordinate& frame, const std::array<double, kTranslationAxes>& xyz,
             const std::array<double, kRotationAxes>& rpy) {
    for (std::size_t i = 0; i < kTranslationAxes; ++i) {
        frame.pose[i] = xyz[i];
        frame.pose[kFirstRotationAxis + i] = rpy[i];
    }
}

// Ixx, Ixy, Ixz, Iyy, Iyz, Izz to the symmetric matrix.
v::kdl::Matrix3 inertiaMatrix(const std::array<double, 6>& t) {
    // The values are the upper triangle row by row, mirrored below the diagonal: {1, 2, 3, 4, 5,
    // 6} gives the rows 1 2 3, 2 4 5 and 3 5 6.
    v::kdl::Matrix3 m;
    const double rows[3][3] = {{t[0], t[1], t[2]}, {t[1], t[3], t[4]}, {t[2], t[4], t[5]}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = rows[r][c];
    return m;
}

// True when an independently installed, valid scheme carries the frame of
// this name ("Wobjbasedon" followed by the scheme's name, exact case).
bool carriedByScheme(const char* name) {
    // sizeof counts the terminator, hence the minus one, which gives 11. For "WobjbasedonTable"
    // the comparison below therefore sees "Table".
    constexpr std::size_t kPrefix = sizeof kSchemeWobjPrefix - 1;
    if (std::strncmp(name, kSchemeWobjPrefix, kPrefix) != 0) return false;
    bool carried = false;
    // The schemes as handed to the arm cycle, whose thread runs the task.
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        // The list may hold null entries, and a scheme that is not valid cannot carry a frame even
        // when its name matches.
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
    // Counts as written: returning false would keep the task retrying every cycle for a record
    // that may not come.
    if (!model.coordinate) return true;
    return model.coordinate.update(edit);
}

// The refresh after a change of the tool frame or a load, on the record
// just published.
void refreshToolLoad(ToolLoadRefresh& refresh, const RobotModel& model) {
    // Reads the record back instead of taking the task's values, because the refresh needs the
    // whole of it: a new load has to be seen with the tool and gravity already in force. If no
    // record can be read, the refresh is left out.
    const RobotModel::CoordinateRecords::Reader frames = model.coordinate.read();
    if (frames) refresh.run(model, *frames);
}

// Null while no model is published. The setters then skip the write and still end Finished.
RobotModel* robotModel() { return GlobalValue::s_robot_model.load(std::memory_order_acquire); }

// Appends at the terminator, so text must already be a finished string; size is that of the whole
// buffer, not of what is left.
void appendSix(char* text, std::size_t size, const double* v) {
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%f,%f,%f,%f,%f,%f ", v[0], v[1], v[2], v[3], v[4], v[5]);
}

}  // namespace

// Refuses a text that does not fit and leaves any cutting to the caller, as the script rules in
// FrameOperations.cpp do.
bool FrameName::set(const std::string& text) { return fitName(text_, text); }

// ---- "setCoordTcp" ----

std::string SetCoordTcpTask::getDescribe() {
    char text[kDescribeSize];
    const double bias[kCartesianAxes] = {xyz[0], xyz[1], xyz[2], rpy[0], rpy[1], rpy[2]};
    std::snprintf(text, sizeof text, "SetCoordTcpTask:name:%s bias:", name.c_str());
    appendSix(text, sizeof text, bias);
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "load:%f loadPose:%f,%f,%f inertiatensor:", mass, centroid[0],
                  centroid[1], centroid[2]);
    appendSix(text, sizeof text, inertiatensor.data());
    return text;
}

// The header is parsed first but applied only once the body has been read, so a refused request
// leaves both the task's header data and its values as they were.
void SetCoordTcpTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    SetCoordTcpTask read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.name = frameName(req);
        read.xyz = req.numbers<kTranslationAxes>("xyz");
        read.rpy = req.numbers<kRotationAxes>("rpy");
        read.mass = req.number("mass");
        read.centroid = req.numbers<3>("centroid");
        // The one optional value. The temporary is a fresh task, so the present tensor has to be
        // copied into it, or the assignment at the end would replace it with the initial one.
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

UnusableValue SetCoordTcpTask::unusable() const {
    return BoundsWalk::tool(xyz.data(), rpy.data(), mass, centroid.data(), inertiatensor);
}

// Gives the verdict on what unusable found, so the reason reported and the decision cannot
// disagree.
bool SetCoordTcpTask::checkValid() { return usableOrRaised(unusable()); }

void SetCoordTcpTask::run(void*) {
    // One per class, built on the first run on the arm cycle's thread.
    static ToolLoadRefresh refresh;
    if (RobotModel* model = robotModel()) {
        // Frame, mass, centre and inertia go into a single edit, so a reader of the record cannot
        // meet the new frame with the old tool's mass.
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            v::rtl::Coordinate& tool = r.tool.coordinate;
            tool.name.assign(name.c_str());
            setPose(tool, xyz, rpy);
            r.tool.tool.mass = mass;
            for (int i = 0; i < 3; ++i) r.tool.tool.cog(i) = centroid[static_cast<std::size_t>(i)];
            r.tool.tool.inertia = inertiaMatrix(inertiatensor);
        });
        // Leaves without setToEnd, which is what makes the task run again. Repeating the edit does
        // no harm, as it assigns fixed values and adds nothing to what is there.
        if (!written) return;
        // Must follow the write, since the refresh works on the published record.
        refreshToolLoad(refresh, *model);
    }
    setToEnd(Finished);
}

// ---- "setCoordUser" ----

std::string SetCoordUserTask::getDescribe() {
    char text[kDescribeSize];
    const double bias[kCartesianAxes] = {xyz[0], xyz[1], xyz[2], rpy[0], rpy[1], rpy[2]};
    std::snprintf(text, sizeof text, "SetCoordUserTask:name:%s bias:", name.c_str());
    appendSix(text, sizeof text, bias);
    return text;
}

// All three values are required here, so the temporary needs nothing from the present task.
void SetCoordUserTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    SetCoordUserTask read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.name = frameName(req);
        read.xyz = req.numbers<kTranslationAxes>("xyz");
        read.rpy = req.numbers<kRotationAxes>("rpy");
    });
    applyRequestHeader(header);
    name = read.name;
    xyz = read.xyz;
    rpy = read.rpy;
}

// The quick test settles the usual case; the walk over the single values happens only after a
// failure, to find which one to name. Angles need only be finite, while the position is held to a
// length limit.
UnusableValue SetCoordUserTask::unusable() const {
    if (bounds::framePose(xyz, rpy)) return {};
    BoundsWalk w;
    w.lengths("xyz", xyz.data(), xyz.size());
    w.finite("rpy", rpy.data(), rpy.size());
    return w.found();
}

bool SetCoordUserTask::checkValid() { return usableOrRaised(unusable()); }

void SetCoordUserTask::run(void*) {
    // Stored on each run from the new name, so that choosing an ordinary frame also clears the
    // flag that a scheme's frame had set.
    GlobalValue::s_isEaxisUser.store(carriedByScheme(name.c_str()));
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            // Only name and pose change. A work object offset that is switched on stays on and
            // applies to the new frame as well.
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

// Reports without raising anything, which lets setLoadData in FrameOperations.cpp ask the same
// question before the task is submitted and put the answer into its refusal.
UnusableValue SetLoadDataTask::unusable() const {
    if (bounds::payload(mass, mass_centre)) return {};
    BoundsWalk w;
    w.mass("mass", mass);
    w.lengths("mass_centre", mass_centre.data(), mass_centre.size());
    return w.found();
}

bool SetLoadDataTask::checkValid() { return usableOrRaised(unusable()); }

void SetLoadDataTask::run(void*) {
    // One per class, separate from the tool frame task's: built on the
    // first run on the slow cycle's thread.
    static ToolLoadRefresh refresh;
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            // The payload is kept apart from the tool's own mass in the record, so setting a load
            // does not disturb what "setCoordTcp" wrote.
            v::kdl::RigidBodyDyParam& payload = r.tool.payload;
            payload.mass = mass;
            for (int i = 0; i < 3; ++i) payload.cog(i) = mass_centre[static_cast<std::size_t>(i)];
            // The request carries no inertia. Assigning a new matrix keeps the tensor of an
            // earlier payload from staying behind with the new mass.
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

// Checks the stored offset even when active is false, so values that run would not use can still
// fail the task.
UnusableValue SetCoordinateUserOffsetTask::unusable() const {
    if (bounds::framePose(coord_offset)) return {};
    BoundsWalk w;
    w.pose("coord_offset", coord_offset.data());
    return w.found();
}

bool SetCoordinateUserOffsetTask::checkValid() { return usableOrRaised(unusable()); }

void SetCoordinateUserOffsetTask::run(void*) {
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            v::rtl::Coordinate& user = r.userCoordinate();
            // Switching off also zeroes the values, so the record does not keep an old offset
            // behind a cleared flag. Name and pose stay, and no load refresh is needed because the
            // tool side is unchanged.
            user.biasActive = active;
            user.bias = active ? coord_offset : std::array<double, kCartesianAxes>{};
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

// Both ends of the range, minus pi and pi, are allowed. A NaN compares false and so fails the
// check.
bool SetGTask::checkValid() { return std::fabs(ry) <= M_PI && std::fabs(rz) <= M_PI; }

void SetGTask::run(void*) {
    // One per class, built on the first run on the arm cycle's thread.
    static ToolLoadRefresh refresh;
    if (RobotModel* model = robotModel()) {
        const bool written = editFrames(*model, [&](RobotModel::CoordinateRecord& r) {
            // Gravity and the base frame's pose are both derived from the two angles, so they are
            // changed in the same edit and cannot be read out of step.
            robotmodelbuild::mountingGravity(ry, rz, r.gravity, r.baseCoordinate().pose);
        });
        if (!written) return;
        // Needed although neither tool nor load changed: the refresh works with the whole record,
        // and its gravity is new.
        refreshToolLoad(refresh, *model);
    }
    setToEnd(Finished);
}

// ---- the frame calibrations ----

namespace {

using CalibRow = std::array<double, kCartesianAxes>;

// `rows` rows of six numbers under `key`: the list and each row must be
// there with at least that many values; the rest is ignored.
template <std::size_t R>
std::array<CalibRow, R> calibRows(const SetupRequest& req, const char* key) {
    // Works for any number of rows: with R = 3, a list of five points is accepted and its first
    // three are used.
    const rapidjson::Value* v = req.find(key);
    // The code below relies on refuse not returning, since v is dereferenced straight after this
    // test.
    if (v == nullptr || !v->IsArray()) SetupRequest::refuse(key, "is missing or not a list");
    if (v->Size() < R) SetupRequest::refuse(key, "holds too few points");
    std::array<CalibRow, R> out{};
    for (rapidjson::SizeType r = 0; r < R; ++r) {
        const rapidjson::Value& row = (*v)[r];
        if (!row.IsArray() || row.Size() < kCartesianAxes)
            SetupRequest::refuse(key, "holds a point without six values");
        for (rapidjson::SizeType c = 0; c < kCartesianAxes; ++c) {
            // Whole numbers pass as well: rapidjson counts a plain 1 as a number, and GetDouble
            // converts it.
            if (!row[c].IsNumber()) SetupRequest::refuse(key, "holds a value that is not a number");
            out[r][c] = row[c].GetDouble();
        }
    }
    return out;
}

template <std::size_t R>
std::string describePoints(const char* head, const std::array<CalibRow, R>& rows) {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "%s", head);
    for (std::size_t r = 0; r < R; ++r) {
        // Measured again for each point. Once the buffer is full, used is 511 and one byte is
        // left, so further calls write just the terminator and stay inside it.
        const std::size_t used = std::strlen(text);
        const CalibRow& p = rows[r];
        std::snprintf(text + used, sizeof text - used, "{%f,%f,%f,%f,%f,%f }%s", p[0], p[1], p[2], p[3], p[4], p[5],
                      r + 1 < R ? "," : " ");
    }
    return text;
}

// The numbers must be finite: with its default flags the rapidjson writer puts out nothing for a
// NaN or an infinity, which would leave a broken array.
void writeSix(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key,
              const std::array<double, kCartesianAxes>& v) {
    w.Key(key);
    w.StartArray();
    for (double x : v) w.Double(x);
    w.EndArray();
}

// The reply of a frame calibration: the frame found and its fit errors.
template <class Calibration>
std::string calibrationReply(const Calibration& task) {
    // Only Finished counts as success. The numbers are written either way, and since a failed run
    // returns before storing its result, they are then the ones the task held before.
    TaskReplyWriter reply(task, task.getTaskState() == Task::Finished);
    writeSix(reply.w, "coordinate", task.coordinate);
    reply.w.Key("errorMax");
    reply.w.Double(task.errorMax);
    reply.w.Key("errorMin");
    reply.w.Double(task.errorMin);
    reply.w.Key("errorAverage");
    reply.w.Double(task.errorAverage);
    return reply.finish();
}

// Calibration records: category 4, pause, recorded, texts translated
// without allocation (the slow cycle runs these tasks).
// The record, and its reason in the task's reply.
void raiseCalibration(Task& task, int number, const char* title, const char* text) {
    // Both buffers live on the stack and are used within the one statement below, where the record
    // is built and its reason handed to the task. The state is not touched: callers follow with
    // setToEnd(Error).
    char message[LanguageTable::kTextBufferSize];
    char detail[LanguageTable::kTextBufferSize];
    task.setErrorCode(RCError(0, 4, number, LanguageTable::translateInto(title, message),
                              LanguageTable::translateInto(text, detail), RCError::PAUSE, true, false, "", 0, false)
                          .reason());
}

constexpr int kTcpCalibrationError = 3;
// The circle task raises its failure under this number too; the title tells the two apart.
constexpr int kUserCalibrationError = 4;
// The method's number is also the count of poses handed to its solver. The four-point method
// additionally takes three angles from the fifth row.
constexpr std::uint8_t kFourPointMethod = 4;
constexpr std::uint8_t kSixPointMethod = 6;

// The largest count a method uses. The lists are reserved to this size in the constructors, so
// filling them during a run needs no memory; a method with more points must raise it.
constexpr std::size_t kMostCalibPoses = 6;

// A calibrated frame passes only as one the frame setters would take.
// Points so far apart that the solver's squares overflow give a frame that
// is not finite, which the reply could not even carry as JSON; points
// 1e150 m apart give a finite frame that far away, which every store of it
// refuses. Either is the reason of the calibration's failure; nullptr for a
// frame that passes.
constexpr char kNotFinite[] = "Calibration result is not finite";
constexpr char kBeyondBounds[] = "Calibration result is farther than 10 m";

// Finiteness is tested first because an infinite position would fail the bounds too and be
// reported as merely too far away. The fit errors have no upper limit here; they need only be
// finite.
const char* unusableResult(const std::array<double, kCartesianAxes>& frame, const v::rtl::CalibResult& r) {
    const double errors[] = {r.maxError, r.minError, r.meanError};
    if (!bounds::allFinite(frame) || !bounds::allFinite(errors, std::size(errors))) return kNotFinite;
    if (!bounds::framePose(frame)) return kBeyondBounds;
    return nullptr;
}

// Fills the reserved pose list; no allocation.
const v::rtl::CalibPoses& calibPoses(v::rtl::CalibPoses& poses, const CalibRow* rows, std::size_t count) {
    // assign replaces the poses of an earlier run, and it keeps the reserved memory as long as
    // count does not exceed the reserve.
    poses.assign(rows, rows + count);
    return poses;
}

// The active tool frame as the poses were taught with it: its pose, and
// its pose followed by its offset when that is on. The flange when no
// model is published.
struct ActiveToolPose {
    // All zeros stands for the flange, which is why activeTool can return the struct untouched
    // when there is no record.
    std::array<double, kCartesianAxes> pose{};
    std::array<double, kCartesianAxes> combined{};
};
ActiveToolPose activeTool() {
    ActiveToolPose out;
    RobotModel* model = robotModel();
    if (model == nullptr || !model->coordinate) return out;
    // The reader lives only to the end of this function; both poses are copied out, so no slot of
    // the record stays taken while the solver works.
    const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read();
    if (!frames) return out;
    out.pose = frames->tool.coordinate.pose;
    out.combined = frames->tool.coordinate.getCombineBias();
    return out;
}

v::mbl::Vector6 vector6(const std::array<double, kCartesianAxes>& a) {
    v::mbl::Vector6 v;
    for (int i = 0; i < kCartesianAxes; ++i) v[i] = a[static_cast<std::size_t>(i)];
    return v;
}

// The calibrated frame in the end frame of the scheme that carries a frame
// of this name, when one does; else the frame as it is.
std::array<double, kCartesianAxes> inCarryingScheme(const std::string& name,
                                                    const std::array<double, kCartesianAxes>& frame) {
    constexpr std::size_t kPrefix = sizeof kSchemeWobjPrefix - 1;
    // A name shorter than the prefix compares unequal too, so short and empty names take this way
    // out.
    if (name.compare(0, kPrefix, kSchemeWobjPrefix) != 0) return frame;
    // The slow cycle's own view of the schemes, since the calibrations run there; carriedByScheme
    // uses the arm cycle's view for the same reason.
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        if (!scheme || !scheme->getEAxisSchemeValidState()) continue;
        if (scheme->getEAxisSchemeParam().install != v::tpl::EAXIS_INSTALL_INDEPENDENT) continue;
        if (name.compare(kPrefix, std::string::npos, scheme->getEAxisSchemeName()) != 0) continue;
        const v::mbl::Frame end = v::mbl::Frame::fromCartVector(vector6(scheme->getEAxisSchemeEndPos()),
                                                                v::mbl::XYZ_FIXED);
        const v::mbl::Frame res = v::mbl::Frame::fromCartVector(vector6(frame), v::mbl::XYZ_FIXED);
        // Inverse of the end frame times the calibrated frame. With the end frame at x = 1 m,
        // unrotated, and the result at x = 1.5 m, the frame returned lies at x = 0.5 m.
        const v::mbl::Frame rel(end.Inverse().homogeneous * res.homogeneous);
        const v::mbl::Vector6 out = rel.toCartVector(v::mbl::XYZ_FIXED);
        std::array<double, kCartesianAxes> a{};
        for (int i = 0; i < kCartesianAxes; ++i) a[static_cast<std::size_t>(i)] = out[i];
        return a;
    }
    // Reached when the name has the prefix but no valid independent scheme matches the rest of it;
    // the frame then stays in its original coordinates.
    return frame;
}

}  // namespace

// The solvers are made here so that run does not have to create them. Being held by shared_ptr,
// they and the pose list are shared by copies of the task, such as the temporary in fromString.
TcpCoordCalibrationTask::TcpCoordCalibrationTask()
    : calib4_(std::make_shared<v::rtl::TCPCalib4>()),
      calib6_(std::make_shared<v::rtl::TCPCalib6>()),
      poses_(std::make_shared<v::rtl::CalibPoses>()) {
    poses_->reserve(kMostCalibPoses);
}

std::string TcpCoordCalibrationTask::getDescribe() {
    char head[64];
    std::snprintf(head, sizeof head, "TcpCoordCalibrationTasktype:%d calib_point:", static_cast<int>(type));
    return describePoints(head, data);
}

void TcpCoordCalibrationTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // A copy of this task, not a fresh one, so that "ori" keeps its present value when the request
    // leaves it out.
    TcpCoordCalibrationTask read(*this);
    readSetupRequest(text, [&](const SetupRequest& req) {
        // Six rows are required whatever the method, so a four-point request must fill the list
        // too; the fifth row gives its orientation and the sixth is not used.
        read.data = calibRows<6>(req, "data");
        read.type = static_cast<std::uint8_t>(req.int32("type") & 0xFF);
        if (req.find("ori") != nullptr) read.ori = req.int32("ori");
    });
    applyRequestHeader(header);
    data = read.data;
    type = read.type;
    ori = read.ori;
}

std::string TcpCoordCalibrationTask::toString() { return calibrationReply(*this); }

// Picks the solver by type, then puts both methods through the same two checks: the solver's own
// status and the usability of its result. Output fields are written only after both have passed,
// and before the task ends.
void TcpCoordCalibrationTask::run(void*) {
    constexpr char kTitle[] = "Tcp calibration error";
    const ActiveToolPose tool = activeTool();
    int status = 0;
    v::rtl::CalibResult result;
    if (type == kFourPointMethod) {
        // The solver outlives a run, so it is initialised each time before it gets the tool frame
        // and the poses.
        calib4_->init();
        calib4_->settoolbias(tool.combined);
        // The orientation comes from the angles of the fifth row, since the four poses passed on
        // are rows one to four.
        calib4_->givenOrientation = {data[4][3], data[4][4], data[4][5]};
        status = calib4_->execute(calibPoses(*poses_, data.data(), 4), v::rtl::ORI_X_THEN_Y);
        result = calib4_->getResult();
    } else if (type == kSixPointMethod) {
        calib6_->init();
        calib6_->settoolbias(tool.pose);
        status = calib6_->execute(calibPoses(*poses_, data.data(), 6), static_cast<v::rtl::OriType>(ori));
        result = calib6_->getResult();
    } else {
        // This is where an unknown method is caught, as fromString accepts any type. The reason is
        // stored before the state, so it is in place once the task counts as ended.
        raiseCalibration(*this, kTcpCalibrationError, kTitle, "Unknown calibration type");
        setToEnd(Error);
        return;
    }
    // Zero means solved. The test serves both solvers, so any failure status of either is reported
    // with this one text.
    if (status != 0) {
        raiseCalibration(*this, kTcpCalibrationError, kTitle, "Calibration points locate in the same plane");
        setToEnd(Error);
        return;
    }
    if (const char* why = unusableResult(result.pose, result)) {
        raiseCalibration(*this, kTcpCalibrationError, kTitle, why);
        setToEnd(Error);
        return;
    }
    coordinate = result.pose;
    errorMax = result.maxError;
    errorMin = result.minError;
    errorAverage = result.meanError;
    setToEnd(Finished);
}

// The reserve is larger than the three poses used here; it shares the constant with the tool
// calibration.
UserCoordCalibrationTask::UserCoordCalibrationTask()
    : calib_(std::make_shared<v::rtl::UserCalibrate>()), poses_(std::make_shared<v::rtl::CalibPoses>()) {
    poses_->reserve(kMostCalibPoses);
}

std::string UserCoordCalibrationTask::getDescribe() { return describePoints("UserCoordCalibrationTask:calib_point:", data); }

void UserCoordCalibrationTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Starts from a copy because name and ori are both optional and must survive a request without
    // them.
    UserCoordCalibrationTask read(*this);
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.data = calibRows<3>(req, "data");
        if (req.find("name") != nullptr) read.name = req.text("name");
        if (req.find("ori") != nullptr) read.ori = req.int32("ori");
    });
    applyRequestHeader(header);
    data = read.data;
    name = read.name;
    ori = read.ori;
}

std::string UserCoordCalibrationTask::toString() { return calibrationReply(*this); }

// Computes the frame from three poses, moves it into the carrying scheme's coordinates if the name
// asks for that, and only then judges and stores it.
void UserCoordCalibrationTask::run(void*) {
    calib_->init();
    if (calib_->execute(calibPoses(*poses_, data.data(), 3), static_cast<v::rtl::OriType>(ori)) != 0) {
        raiseCalibration(*this, kUserCalibrationError, "User Coordinate calibration error",
                         "Calibrate points are too close, The distance between any two points should be greater "
                         "than 1 mm");
        setToEnd(Error);
        return;
    }
    const v::rtl::CalibResult result = calib_->getResult();
    // Done before the check so that the limits apply to the frame that is reported: the move can
    // bring a distant frame within bounds or push a near one out.
    const std::array<double, kCartesianAxes> frame = inCarryingScheme(name, result.pose);
    if (const char* why = unusableResult(frame, result)) {
        raiseCalibration(*this, kUserCalibrationError, "User Coordinate calibration error", why);
        setToEnd(Error);
        return;
    }
    coordinate = frame;
    errorMax = result.maxError;
    errorMin = result.minError;
    errorAverage = result.meanError;
    setToEnd(Finished);
}

CalCenterOfCircleTask::CalCenterOfCircleTask() : calib_(std::make_shared<v::rtl::CircleCenterCalib>()) {}

std::string CalCenterOfCircleTask::getDescribe() { return describePoints("CalCenterOfCircleTaskcalib_point:", points); }

// The points are the only input, so a plain array serves as the temporary in place of a whole
// task.
void CalCenterOfCircleTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::array<CalibRow, 3> read{};
    readSetupRequest(text, [&](const SetupRequest& req) { read = calibRows<3>(req, "points"); });
    applyRequestHeader(header);
    points = read;
}

std::string CalCenterOfCircleTask::toString() {
    // As with the frame calibrations, centre is written whatever the outcome, and only the success
    // mark tells whether it belongs to this request.
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    writeSix(reply.w, "centre", centre);
    return reply.finish();
}

void CalCenterOfCircleTask::run(void*) {
    std::array<v::mbl::Vector3, 3> p;
    // Only the positions enter the calculation. Each point must still bring six values to get
    // through calibRows, but its angles are ignored.
    for (std::size_t i = 0; i < 3; ++i) p[i] = v::mbl::Vector3{points[i][0], points[i][1], points[i][2]};
    // A result that counts as true means failure here, as with the status of the other solvers.
    if (calib_->execute(p)) {
        raiseCalibration(*this, kUserCalibrationError, "Center of circle calibration error",
                         "Calibration points are collinear");
        setToEnd(Error);
        return;
    }
    // Stored before the state changes, because toString reports success as soon as the task is
    // Finished.
    centre = calib_->getResult();
    setToEnd(Finished);
}

}  // namespace rc::control
