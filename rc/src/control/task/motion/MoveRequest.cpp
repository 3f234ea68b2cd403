#include "control/task/motion/MoveRequest.h"

#include <cstring>
#include <functional>
#include <stdexcept>

#include <rapidjson/error/en.h>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/MoveTaskBase.h"

namespace rc::control {

namespace {

[[noreturn]] void refuse(const char* key, const char* why) {
    throw std::logic_error(std::string("move request member \"") + key + "\" " + why);
}

void copyPose(double* out, const double xyz[3], const double rpy[3]) {
    out[0] = xyz[0];
    out[1] = xyz[1];
    out[2] = xyz[2];
    out[3] = rpy[0];
    out[4] = rpy[1];
    out[5] = rpy[2];
}

std::shared_ptr<Workcell> workcell() { return FileSystem::getInstance()->getWorkcell(); }

}  // namespace

const rapidjson::Value* MoveRequest::member(const char* key) const {
    if (req_ == nullptr) return nullptr;
    auto it = req_->FindMember(key);
    return it == req_->MemberEnd() ? nullptr : &it->value;
}

bool MoveRequest::has(const char* key) const { return member(key) != nullptr; }

double MoveRequest::number(const char* key) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr) return 0.0;
    if (!v->IsNumber()) refuse(key, "is not a number");
    return v->GetDouble();
}

std::int32_t MoveRequest::integer(const char* key) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr) return 0;
    if (!v->IsInt()) refuse(key, "is not an integer");
    return v->GetInt();
}

bool MoveRequest::flag(const char* key) const {
    const rapidjson::Value* v = member(key);
    return v != nullptr && v->IsTrue();
}

std::size_t MoveRequest::numbers(const char* key, double* out, std::size_t capacity) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr) return 0;
    if (!v->IsArray()) refuse(key, "is not a list");
    if (v->Size() > capacity) refuse(key, "has more values than its field holds");
    for (const auto& e : v->GetArray()) {
        if (!e.IsNumber()) refuse(key, "holds a value that is not a number");
    }
    std::size_t i = 0;
    for (const auto& e : v->GetArray()) out[i++] = e.GetDouble();
    return i;
}

std::string MoveRequest::text(const char* key) const {
    const rapidjson::Value* v = member(key);
    if (v == nullptr || !v->IsString()) refuse(key, "is missing or not a text");
    return std::string(v->GetString(), v->GetStringLength());
}

void MoveRequest::parseTcpAndWobj(MoveData& data) const {
    if (const rapidjson::Value* tcp = member("tcp")) {
        if (!tcp->IsObject()) refuse("tcp", "is not an object");
        const MoveRequest t(tcp);
        const std::string name = t.text("name");
        if (!data.tcp.setName(name)) refuse("tcp", "names a tool longer than 31 characters");
        if (std::shared_ptr<WorkcellTcp> found = workcell()->findCoordTcp(name)) {
            copyPose(data.tcp.bias.data(), found->xyz, found->rpy);
            data.tcp.mass = found->mass;
            for (std::size_t i = 0; i < data.tcp.centroid.size(); ++i) data.tcp.centroid[i] = found->centroid[i];
        } else {
            t.numbers("val", data.tcp.bias.data(), data.tcp.bias.size());
            data.tcp.mass = t.number("mass");
            t.numbers("centroid", data.tcp.centroid.data(), data.tcp.centroid.size());
        }
        data.use_tcp = true;
    }
    if (const rapidjson::Value* user = member("user")) {
        if (!user->IsObject()) refuse("user", "is not an object");
        const MoveRequest u(user);
        const std::string name = u.text("name");
        if (!data.wobj.setName(name)) refuse("user", "names a work object longer than 31 characters");
        if (std::shared_ptr<WorkcellUser> found = workcell()->findCoordUser(name)) {
            copyPose(data.wobj.bias.data(), found->xyz, found->rpy);
        } else {
            u.numbers("val", data.wobj.bias.data(), data.wobj.bias.size());
        }
        data.use_wobj = true;
    }
}

void MoveRequest::readQNear(MoveData& data) const {
    if (!has("q_near")) return;
    numbers("q_near", data.q_near.data(), data.q_near.size());
    data.use_q_near = true;
}

double MoveRequest::defaultCartesianAcc() {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    return model != nullptr ? model->motionPara.position_default_acc : 0.0;
}

void MoveRequest::readSchemes(MoveData& data, bool withSpeeds) const {
    data.eaxis_scheme_name.clear();
    data.eaxis_pos.clear();
    data.eaxis_vel.clear();
    const rapidjson::Value* names = member("eaxis_scheme_name");
    if (names == nullptr) return;
    if (!names->IsArray()) refuse("eaxis_scheme_name", "is not a list");
    if (names->Size() > MoveData::kMaxSchemes) refuse("eaxis_scheme_name", "names more schemes than a move holds");
    const rapidjson::Value* pos = member("eaxis_pos");
    const rapidjson::Value* vel = withSpeeds ? member("eaxis_vel") : nullptr;
    const rapidjson::SizeType n = names->Size();
    if (n == 0) return;
    if (pos == nullptr || !pos->IsArray() || pos->Size() < n) {
        refuse("eaxis_pos", "does not hold one row per scheme");
    }
    if (withSpeeds && (vel == nullptr || !vel->IsArray() || vel->Size() < n)) {
        refuse("eaxis_vel", "does not hold one speed per scheme");
    }
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        const rapidjson::Value& name = (*names)[i];
        if (!name.IsString()) refuse("eaxis_scheme_name", "holds a value that is not a text");
        MovePose row{};
        const rapidjson::Value& r = (*pos)[i];
        if (!r.IsArray()) refuse("eaxis_pos", "holds a row that is not a list");
        if (r.Size() > row.size()) refuse("eaxis_pos", "holds a row longer than six values");
        for (rapidjson::SizeType k = 0; k < r.Size(); ++k) {
            if (!r[k].IsNumber()) refuse("eaxis_pos", "holds a value that is not a number");
            row[k] = r[k].GetDouble();
        }
        double speed = 0.0;
        if (withSpeeds) {
            if (!(*vel)[i].IsNumber()) refuse("eaxis_vel", "holds a value that is not a number");
            speed = (*vel)[i].GetDouble();
        }
        data.eaxis_scheme_name.emplace_back(name.GetString(), name.GetStringLength());
        data.eaxis_pos.push_back(row);
        data.eaxis_vel.push_back(speed);
    }
}

void readPlannedMove(const MoveRequest& req, MoveData& data, const MoveReadForm& form) {
    // A percent joint move always takes the full joint acceleration.
    constexpr double kFullJointAccPercent = 100.0;
    // The absolute joint moves take ten times their speed as acceleration.
    constexpr double kAccPerSpeed = 10.0;
    constexpr double kPercent = 100.0;

    if (form.target == MoveReadForm::Target::kJoint) {
        req.numbers("pos", data.target_pos.data(), data.target_pos.size());
    } else {
        req.numbers("pos", data.target_pose.data(), data.target_pose.size());
    }
    if (form.schemes) req.readSchemes(data, false);
    data.vel = req.number("speed");
    if (form.speed == MoveReadForm::Speed::kPercentOfTcpMove) {
        data.vel = data.vel / kPercent * MoveRequest::kTcpMoveFullSpeed;
    }
    switch (form.acc) {
        case MoveReadForm::Acc::kKeep: break;
        case MoveReadForm::Acc::kFullPercent: data.acc = kFullJointAccPercent; break;
        case MoveReadForm::Acc::kPerSpeed: data.acc = kAccPerSpeed * data.vel; break;
        case MoveReadForm::Acc::kCartesianDefault: data.acc = MoveRequest::defaultCartesianAcc(); break;
    }
    if (form.frames) {
        req.readQNear(data);
        req.parseTcpAndWobj(data);
    }
    data.defined_acc = req.flag("user_defined_acc");
}

void readRequestObject(const std::string& text, const std::function<void(const MoveRequest&)>& read) {
    rapidjson::Document doc;
    const rapidjson::ParseResult parsed = v::common::parseJson(doc, text.data(), text.size());
    if (!parsed || !doc.IsObject()) {
        throw std::logic_error("move request is not a JSON object");
    }
    const rapidjson::Value* req = nullptr;
    auto it = doc.FindMember("req");
    if (it != doc.MemberEnd()) {
        if (!it->value.IsObject()) refuse("req", "is not an object");
        req = &it->value;
    }
    read(MoveRequest(req));
}

void fillMoveRequest(const std::string& text, MoveData& data, void (*fill)(const MoveRequest&, MoveData&)) {
    readRequestObject(text, [&](const MoveRequest& req) { fill(req, data); });
}

}  // namespace rc::control
