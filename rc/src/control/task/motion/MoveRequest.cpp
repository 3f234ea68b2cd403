/*
 * Turns the JSON text of a move request into a checked MoveData record. readRequestObject parses
 * the text and wraps its "req" object in a MoveRequest, whose typed readers look members up and
 * throw std::logic_error on a value they cannot take. readPlannedMove follows a MoveReadForm: it
 * gathers target, speed, acceleration, near joints and frames into PlannedMoveArgs, then has
 * fillPlannedMove check them and fill the record. External-axis schemes take their own path
 * through schemeLists and fillSchemes. A MoveRequest only points into the parsed document, so it
 * must not outlive the callback it is handed to.
 */
#include "control/task/motion/MoveRequest.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <rapidjson/error/en.h>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/task/RequestJson.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveTaskBase.h"

namespace rc::control {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

// Callers rely on this not returning: text() uses its pointer right after the null test that leads
// here. For "speed" the message reads: move request member "speed" is not a number.
[[noreturn]] void refuse(const char* key, const char* why) {
    throw std::logic_error(std::string("move request member \"") + key + "\" " + why);
}

std::shared_ptr<Workcell> workcell() { return FileSystem::getInstance()->getWorkcell(); }

// The planned move a form reads, by its target and acceleration rule (the
// operation's kinds).
PlannedMoveKind plannedKind(const MoveReadForm& form) {
    // For a joint target only kFullPercent means a percent move; kMovej2Form with kPerSpeed
    // becomes kAbsoluteJoint.
    if (form.target == MoveReadForm::Target::kJoint)
        return form.acc == MoveReadForm::Acc::kFullPercent ? PlannedMoveKind::kPercentJoint
                                                           : PlannedMoveKind::kAbsoluteJoint;
    switch (form.acc) {
        case MoveReadForm::Acc::kKeep:
        case MoveReadForm::Acc::kFullPercent: return PlannedMoveKind::kPercentJointPose;
        case MoveReadForm::Acc::kPerSpeed: return PlannedMoveKind::kAbsoluteJointPose;
        // Leaves the switch for the kLinear below: a pose with the default Cartesian acceleration,
        // as in kMovelForm and kMoveTcpForm, is a linear move.
        case MoveReadForm::Acc::kCartesianDefault: break;
    }
    return PlannedMoveKind::kLinear;
}

}  // namespace

// The pointer returned belongs to the parsed document. FindMember works on objects only, which is
// why frames() and readRequestObject() test IsObject before they wrap a value.
const rapidjson::Value* MoveRequest::member(const char* key) const {
    if (req_ == nullptr) return nullptr;
    auto it = req_->FindMember(key);
    return it == req_->MemberEnd() ? nullptr : &it->value;
}

bool MoveRequest::has(const char* key) const { return member(key) != nullptr; }

// JSON integers count as numbers, so 5 and 5.0 read alike. A caller that must tell a missing key
// from a given 0 has to ask has() first.
double MoveRequest::number(const char* key) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr) return 0.0;
    if (!v->IsNumber()) refuse(key, "is not a number");
    return v->GetDouble();
}

std::int32_t MoveRequest::integer(const char* key) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr) return 0;
    // IsInt holds only for integers within 32 signed bits: 3000000000 and 3.0 are both refused,
    // not wrapped or rounded.
    if (!v->IsInt()) refuse(key, "is not an integer");
    return v->GetInt();
}

bool MoveRequest::flag(const char* key) const {
    const rapidjson::Value* v = member(key);
    // A wrong type is not refused here, unlike in the other readers: 1 or "true" simply reads as
    // false.
    return v != nullptr && v->IsTrue();
}

std::size_t MoveRequest::numbers(const char* key, double* out, std::size_t capacity) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr) return 0;
    if (!v->IsArray()) refuse(key, "is not a list");
    if (v->Size() > capacity) refuse(key, "has more values than its field holds");
    // The whole list is checked before the first write, so a refused list such as [1, 2, "x"]
    // leaves `out` untouched.
    for (const auto& e : v->GetArray()) {
        if (!e.IsNumber()) refuse(key, "holds a value that is not a number");
    }
    std::size_t i = 0;
    // A short list fills only the leading places: [1, 2] into seven places returns 2 and leaves
    // the other five as they were.
    for (const auto& e : v->GetArray()) out[i++] = e.GetDouble();
    return i;
}

std::string MoveRequest::text(const char* key) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr || !v->IsString()) refuse(key, "is missing or not a text");
    // The length is passed along so that a zero character inside the text does not cut it.
    return std::string(v->GetString(), v->GetStringLength());
}

MoveRequest::Frames MoveRequest::frames() const {
    Frames out;
    if (const rapidjson::Value* tcp = member("tcp")) {
        if (!tcp->IsObject()) refuse("tcp", "is not an object");
        // The nested object goes through the same typed readers, so a refusal names the inner key,
        // such as "mass", and not "tcp".
        const MoveRequest t(tcp);
        const std::string name = t.text("name");
        // The throwaway Tool only runs the name through the length rule of its fixed field, before
        // the name is looked up.
        if (!Tool{}.setName(name)) refuse("tcp", "names a tool longer than 31 characters");
        // The cell's entry wins: for a name it knows, the request's "val", "mass" and "centroid"
        // are not even read.
        out.tool = workcell()->findCoordTcp(name);
        if (!out.tool) {
            Tool own;
            // The arrays of a Tool bound the lists. A missing "val" or "centroid" keeps the Tool's
            // initial values, while a missing "mass" reads as 0.
            t.numbers("val", own.bias.data(), own.bias.size());
            own.mass = t.number("mass");
            t.numbers("centroid", own.centroid.data(), own.centroid.size());
            out.tool = std::make_shared<WorkcellTcp>();
            // The flat bias is split into the entry's two parts: value i goes to xyz, value
            // kFirstRotationAxis + i to rpy.
            for (std::size_t i = 0; i < kTranslationAxes; ++i) {
                out.tool->xyz[i] = own.bias[i];
                out.tool->rpy[i] = own.bias[kFirstRotationAxis + i];
                out.tool->centroid[i] = own.centroid[i];
            }
            out.tool->mass = own.mass;
        }
        out.tool->name = name;
    }
    if (const rapidjson::Value* user = member("user")) {
        if (!user->IsObject()) refuse("user", "is not an object");
        const MoveRequest u(user);
        const std::string name = u.text("name");
        if (!Wobj{}.setName(name)) refuse("user", "names a work object longer than 31 characters");
        out.wobj = workcell()->findCoordUser(name);
        // Same rule as for the tool, but a work object has no mass or centroid to read.
        if (!out.wobj) {
            Wobj own;
            u.numbers("val", own.bias.data(), own.bias.size());
            out.wobj = std::make_shared<WorkcellUser>();
            for (std::size_t i = 0; i < kTranslationAxes; ++i) {
                out.wobj->xyz[i] = own.bias[i];
                out.wobj->rpy[i] = own.bias[kFirstRotationAxis + i];
            }
        }
        out.wobj->name = name;
    }
    return out;
}

void MoveRequest::parseTcpAndWobj(MoveData& data) const {
    // Both objects are read before the record is touched, so a malformed "user" cannot leave only
    // the tool written. An object the request leaves out keeps the record's values and its use
    // flag.
    const Frames f = frames();
    if (f.tool) {
        data.tcp.setName(f.tool->name);
        toolValuesOf(*f.tool, data.tcp);
        data.use_tcp = true;
    }
    if (f.wobj) {
        data.wobj.setName(f.wobj->name);
        wobjValuesOf(*f.wobj, data.wobj);
        data.use_wobj = true;
    }
}

void MoveRequest::readQNear(MoveData& data) const {
    if (!has("q_near")) return;
    // A refused list throws before the flag is set. Fewer values than the field holds replace only
    // the leading joints.
    numbers("q_near", data.q_near.data(), data.q_near.size());
    data.use_q_near = true;
}

double MoveRequest::defaultCartesianAcc() {
    // Loaded once into a local, so that the null test and the read use the same pointer.
    const RobotModel* model = GlobalValue::s_robot_model.load();
    return model != nullptr ? model->motionPara.position_default_acc : 0.0;
}

SchemeArgs MoveRequest::schemeLists(bool withSpeeds) const {
    SchemeArgs out;
    const rapidjson::Value* names = member("eaxis_scheme_name");
    if (names == nullptr) return out;
    if (!names->IsArray()) refuse("eaxis_scheme_name", "is not a list");
    // One name past a move's schemes is enough for the check to refuse the list.
    const rapidjson::SizeType n = std::min<rapidjson::SizeType>(names->Size(), MoveData::kMaxSchemes + 1);
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        const rapidjson::Value& name = (*names)[i];
        if (!name.IsString()) refuse("eaxis_scheme_name", "holds a value that is not a text");
        out.names.emplace_back(name.GetString(), name.GetStringLength());
    }
    // A request that names no scheme is not asked for rows or speeds.
    if (n == 0) return out;
    // Rows and speeds past the names are not read; fewer are the check's to refuse.
    const rapidjson::Value* pos = member("eaxis_pos");
    if (pos != nullptr && !pos->IsArray()) refuse("eaxis_pos", "is not a list");
    // Two names with three rows read two rows; two names with one row read one, and the mismatch
    // is left to the check.
    const rapidjson::SizeType rows = pos == nullptr ? 0 : std::min(pos->Size(), n);
    for (rapidjson::SizeType i = 0; i < rows; ++i) {
        const rapidjson::Value& r = (*pos)[i];
        if (!r.IsArray()) refuse("eaxis_pos", "holds a row that is not a list");
        // One value past a full row is kept, so that an overlong row still looks overlong to the
        // check without being copied whole.
        const rapidjson::SizeType values = std::min<rapidjson::SizeType>(r.Size(), MoveData::kPoseCount + 1);
        std::vector<double> row;
        for (rapidjson::SizeType k = 0; k < values; ++k) {
            if (!r[k].IsNumber()) refuse("eaxis_pos", "holds a value that is not a number");
            row.push_back(r[k].GetDouble());
        }
        out.targets.push_back(std::move(row));
    }
    if (!withSpeeds) {
        // One zero per name keeps the speeds as many as the names although the request is not
        // asked for them.
        out.speeds.assign(n, 0.0);
        return out;
    }
    const rapidjson::Value* vel = member("eaxis_vel");
    if (vel != nullptr && !vel->IsArray()) refuse("eaxis_vel", "is not a list");
    // A missing "eaxis_vel" gives no speeds at all rather than zeros, so the list falls short of
    // the names.
    const rapidjson::SizeType speeds = vel == nullptr ? 0 : std::min(vel->Size(), n);
    for (rapidjson::SizeType i = 0; i < speeds; ++i) {
        if (!(*vel)[i].IsNumber()) refuse("eaxis_vel", "holds a value that is not a number");
        out.speeds.push_back((*vel)[i].GetDouble());
    }
    return out;
}

void MoveRequest::readSchemes(MoveData& data, bool withSpeeds) const {
    // An empty reason means the schemes were accepted; this holds for fillPlannedMove's refusal as
    // well.
    const OperationRefusal refusal = fillSchemes(schemeLists(withSpeeds), SchemeRules::forWebsocket(), data);
    if (!refusal.reason.empty()) {
        throw std::logic_error("move request refused (the external-axis schemes): " + refusal.reason);
    }
}

void readPlannedMove(const MoveRequest& req, MoveData& data, const MoveReadForm& form) {
    // A percent joint move always takes the full joint acceleration.
    constexpr double kFullJointAccPercent = 100.0;
    // The absolute joint moves take ten times their speed as acceleration.
    constexpr double kAccPerSpeed = 10.0;
    constexpr double kPercent = 100.0;

    PlannedMoveArgs args;
    // Only the values the request gives: the check refuses a target that
    // leaves out a joint the arm has or a value of the pose.
    if (form.target == MoveReadForm::Target::kJoint) {
        MoveJoints q{};
        const std::size_t given = req.numbers("pos", q.data(), q.size());
        // Only the count read is copied, not the zeros behind it: six numbers in "pos" give a
        // target of six values, so a missing joint is not taken for a joint at 0.
        args.target.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(given));
    } else {
        MovePose p{};
        const std::size_t given = req.numbers("pos", p.data(), p.size());
        args.target.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(given));
    }
    if (form.schemes) req.readSchemes(data, false);
    args.v = req.number("speed");
    if (form.speed == MoveReadForm::Speed::kPercentOfTcpMove) {
        // A "speed" of 50 gives 50 / 100 * 0.25 = 0.125 m/s.
        args.v = args.v / kPercent * MoveRequest::kTcpMoveFullSpeed;
    }
    // Must follow the speed, because kPerSpeed works on the final args.v: a speed of 0.5 gives an
    // acceleration of 5.
    switch (form.acc) {
        case MoveReadForm::Acc::kKeep: args.a = data.acc; break;
        case MoveReadForm::Acc::kFullPercent: args.a = kFullJointAccPercent; break;
        case MoveReadForm::Acc::kPerSpeed: args.a = kAccPerSpeed * args.v; break;
        case MoveReadForm::Acc::kCartesianDefault: args.a = MoveRequest::defaultCartesianAcc(); break;
    }
    // The request gives no radius and no triggers: the record's stay.
    args.r = data.rad;
    args.op = data.op;
    MoveRequest::Frames frames;
    if (form.frames) {
        if (req.has("q_near")) {
            // Starts from the record's near joints, so a short list keeps the record's values for
            // the rest and args.qNear has its full length. Without the key args.qNear stays empty.
            MoveJoints q = data.q_near;
            req.numbers("q_near", q.data(), q.size());
            args.qNear.assign(q.begin(), q.end());
        }
        frames = req.frames();
        if (frames.tool) args.tool = frames.tool->name;
        if (frames.wobj) args.wobj = frames.wobj->name;
    }
    args.definedAcc = req.flag("user_defined_acc");

    CellNames cell;
    // Answers only for the tool this request named, with the entry frames() already resolved, so a
    // tool the cell lacks is found too. The captured shared pointer keeps the entry alive as long
    // as the lookup. For a form without frames it is null and no name is found.
    cell.tool = [tool = frames.tool](const std::string& name) {
        return tool && tool->name == name ? tool : nullptr;
    };
    cell.wobj = [wobj = frames.wobj](const std::string& name) {
        return wobj && wobj->name == name ? wobj : nullptr;
    };
    MoveRules rules = MoveRules::forWebsocket(cell);
    // The request's own key names the target in a refusal; the speed and
    // acceleration are the task's own check at submission.
    PlannedMoveNames names;
    names.target = "pos";
    rules.names = names;
    const OperationRefusal refusal = fillPlannedMove(plannedKind(form), args, rules, data);
    if (!refusal.reason.empty()) {
        // The number tells which argument of the move operation was refused; the reason carries
        // the text.
        throw std::logic_error("move request refused (argument " + std::to_string(refusal.argument) +
                               "): " + refusal.reason);
    }
}

void readRequestObject(const std::string& text, const std::function<void(const MoveRequest&)>& read) {
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    // parsed() is asked before the root's type, so broken text and a root that is a list or a
    // number end in the same refusal.
    if (!json.parsed() || !doc.IsObject()) {
        throw std::logic_error("move request is not a JSON object");
    }
    // Stays null when the text has no "req": {} is accepted here and its keys then read as
    // missing, so it is up to the readers to refuse what they need.
    const rapidjson::Value* req = nullptr;
    auto it = doc.FindMember("req");
    if (it != doc.MemberEnd()) {
        if (!it->value.IsObject()) refuse("req", "is not an object");
        req = &it->value;
    }
    // The document lives in the local `json`, so `read` must copy what it keeps; pointers into the
    // request dangle once this function returns.
    read(MoveRequest(req));
}

void fillMoveRequest(const std::string& text, MoveData& data, void (*fill)(const MoveRequest&, MoveData&)) {
    // Capturing by reference works because the callback runs before readRequestObject returns. An
    // exception from `fill` passes straight through to the caller.
    readRequestObject(text, [&](const MoveRequest& req) { fill(req, data); });
}

}  // namespace rc::control
