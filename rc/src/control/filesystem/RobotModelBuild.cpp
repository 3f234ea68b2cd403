/*
 * Turns the workcell, calibration and adaptive parameter documents into the tables of the robot
 * model. fromDocuments checks every size and record pointer through checkShape before its first
 * write, then fills the link tables, the flange row and the joint records by index. The coordinate
 * record is shared between two steps: frameBlockAndGravity publishes a new one, while
 * fromDocuments only updates two fields of the current one. The frame block therefore has to come
 * first, or the structure code and joint angles would be lost.
 */
#include "control/filesystem/RobotModelBuild.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "control/model/RobotModel.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/ElasticCompensationCalibration.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/Workcell.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/model/PhysicalBounds.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"

namespace rc::control::robotmodelbuild {

namespace {

using v::mbl::PIx2;
constexpr double kGravity = 9.8;
constexpr std::size_t kFrictionRowsWithoutDocument = 30;
// Rows of the compensation tables: links 0..6 (NF also holds the flange).
constexpr std::size_t kLinkRows = 7;

// Guards the unchecked indexing and dereferencing in fromDocuments; a new table read there needs
// its size tested here. The elastic document is optional, so null passes.
void checkShape(const WorkcellDevice& device, const KinematicCalibration& kinematic,
                const ElasticCompensationCalibration* elastic) {
    const std::size_t n = device.link_list.size();
    const std::size_t m = device.joint_list.size();
    // Refusing zero links here also keeps the unsigned n - 1 further down from wrapping round.
    if (n == 0 || n > kLinkRows) {
        throw RobotModelShapeError("robot structure has " + std::to_string(n) +
                                   " links; the model holds 1 to 7");
    }
    if (m > RobotModel::kMaxJoints) {
        throw RobotModelShapeError("robot structure has " + std::to_string(m) +
                                   " joints; the model holds at most 10");
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (!device.link_list[k]) throw RobotModelShapeError("robot structure has an empty link record");
    }
    for (std::size_t i = 0; i < m; ++i) {
        if (!device.joint_list[i]) throw RobotModelShapeError("robot structure has an empty joint record");
    }
    // The link loop reads entries 0 to n - 2 and the joint loop reads entries 0 to m - 1, so the
    // larger need counts. Seven links with six joints need 6 entries; seven links with eight
    // joints need 8.
    const std::size_t needKinematic = std::max(m, n - 1);
    if (kinematic.links.size() < needKinematic) {
        throw RobotModelShapeError("kinematic calibration has " + std::to_string(kinematic.links.size()) +
                                   " entries; " + std::to_string(needKinematic) + " needed");
    }
    // One record per link, base included, plus one for the flange: seven links need 8 records.
    if (elastic != nullptr && elastic->records.size() < n + 1) {
        throw RobotModelShapeError("elastic compensation calibration has " +
                                   std::to_string(elastic->records.size()) + " entries; " +
                                   std::to_string(n + 1) + " needed");
    }
}

}  // namespace

void frameBlockAndGravity(RobotModel& model, const RobotMotionPara& para, const Frame& base) {
    model.motionPara = para;

    // Only pitch and yaw of the mounting tilt the base.
    // A fresh record: the frames of an earlier load do not carry over.
    RobotModel::CoordinateRecord fresh;
    mountingGravity(base.rpy[1], base.rpy[2], fresh.gravity, fresh.baseCoordinate().pose);
    model.coordinate.publish(fresh);
}

// Gravity is the downward vector seen from the tilted base. Without pitch it stays (0, 0, -9.8)
// whatever the yaw, since the third row of Ry * Rz is then (0, 0, 1); yaw only spreads the part
// that pitch has tipped into x and y.
void mountingGravity(double ry, double rz, std::array<double, 3>& gravity,
                     std::array<double, v::common::kCartesianAxes>& basePose) {
    // The order Ry * Rz is what the dynamics and the base coordinate's
    // readers expect.
    const v::mbl::Matrix3 r = v::mbl::Rotation::fromRPY(0.0, ry, 0.0, v::mbl::XYZ_FIXED).matrix *
                              v::mbl::Rotation::fromRPY(0.0, 0.0, rz, v::mbl::XYZ_FIXED).matrix;
    double a = 0.0, b = 0.0, c = 0.0;
    // The angles are taken back from the product instead of reusing 0, ry, rz, because the
    // fixed-axis convention composes its rotations in another order. With both pitch and yaw
    // present, the three results generally differ from the inputs.
    v::mbl::Rotation(r).toRPY(a, b, c, v::mbl::XYZ_FIXED);
    // R^T * (0, 0, -g): only the third row of R contributes.
    for (int i = 0; i < 3; ++i) gravity[static_cast<std::size_t>(i)] = -kGravity * r(2, i);
    basePose = {0.0, 0.0, 0.0, a, b, c};
}

void adaptiveFriction(RobotModel& model, AdaptiveFrictionParam* doc) {
    if (doc != nullptr) {
        doc->getAdaptiveFricParam(model.frictionIdentTable.data());
        return;
    }
    for (auto& rows : model.frictionIdentTable) {
        // Cleared first because resize alone would keep rows left by an earlier load.
        rows.clear();
        rows.resize(kFrictionRowsWithoutDocument, v::kdl::Vector4{});
    }
}

void adaptiveStiffness(RobotModel& model, AdaptiveStiffnessParam* doc) {
    if (doc != nullptr) {
        v::kdl::Vector10 scale;
        doc->getAdaptiveStiffnessParam(scale);
        for (std::size_t i = 0; i < RobotModel::kMaxJoints; ++i) model.stiffnessParamsScale[i] = scale[i];
        return;
    }
    model.stiffnessParamsScale.fill(1.0);
}

// The order matters at the start: checkShape may throw, so neither the model nor the payload bound
// may be touched before it returns.
void fromDocuments(RobotModel& model, WorkcellDevice& device, const KinematicCalibration& kinematic,
                   const ElasticCompensationCalibration* elastic) {
    checkShape(device, kinematic, elastic);
    const std::size_t n = device.link_list.size();
    const std::size_t m = device.joint_list.size();

    // Without an elastic document the delta tables below are not written and keep what they held,
    // so this flag tells whether they belong to the current load.
    model.elasticCompensationValid = elastic != nullptr;
    bounds::setRatedPayload(device.rated_payload);

    // Kinematic tables; the base link has none.
    for (std::size_t k = 1; k < n; ++k) {
        const WorkcellDevice::Link& link = *device.link_list[k];
        // The kinematic list has no entry for the base, so link k uses entry k - 1. The elastic
        // list does have one and is read at k.
        const auto& cal = kinematic.links[k - 1];
        for (int j = 0; j < 4; ++j) {
            model.dhNominal[k][j] = link.dh[j];
            model.dhCalibrationDelta[k][j] = cal.delta_dh[j];
        }
        model.betaNominal[k] = link.dh_beta;
        model.betaCalibrationDelta[k] = cal.delta_dh_beta;
        if (elastic != nullptr) {
            const auto& e = elastic->records[k];
            for (int j = 0; j < 4; ++j) model.dhElasticDelta[k][j] = e.delta_dh[j];
            model.betaElasticDelta[k] = e.deta_dh_beta;
        }
    }

    // Link dynamics and friction tables.
    for (std::size_t k = 0; k < n; ++k) {
        const WorkcellDevice::Link& link = *device.link_list[k];
        v::kdl::LinkDyParam& d = model.links[k];
        d.mass = link.link_mass;
        d.length = link.link_length;
        d.cog = link.link_COG;
        d.tensor = link.link_tensor;
        d.cylinder.l_ab = link.l_ab;
        d.cylinder.k = link.k;
        d.cylinder.f0 = link.f0;
        d.cylinder.a = link.a;
        for (int j = 0; j < 12; ++j) model.compensation.NF(static_cast<int>(k), j) = link.NF[j];
        for (int j = 0; j < 8; ++j) model.compensation.FL(static_cast<int>(k), j) = link.FL[j];
    }
    // The flange row follows the last link, so it moves with the arm: row 7 for seven links, row 6
    // for six. Zeros are written when there is no flange, so no earlier values remain.
    const int flangeRow = static_cast<int>(n);
    for (int j = 0; j < 12; ++j) {
        model.compensation.NF(flangeRow, j) = device.Flange ? device.Flange->NF[j] : 0.0;
    }
    if (elastic != nullptr) {
        for (std::size_t k = 0; k <= n; ++k) {
            const auto& e = elastic->records[k];
            for (int j = 0; j < 12; ++j) model.compensationDelta.NF(static_cast<int>(k), j) = e.delta_NF[j];
            // The flange, at k == n, has NF deltas but no FL row.
            if (k < n) {
                for (int j = 0; j < 8; ++j) model.compensationDelta.FL(static_cast<int>(k), j) = e.delta_FL[j];
            }
        }
    }

    std::array<double, RobotModel::kMaxJoints> jointTh{};

    // Per-joint records.
    const std::vector<bool> invert = device.getJointsInvert();
    for (std::size_t i = 0; i < m; ++i) {
        const WorkcellJoint& jt = *device.joint_list[i];
        const auto& dc = jt.dynamic_calibration;
        // The list may be shorter than the joint count; a joint beyond its end counts as not
        // inverted.
        const bool inv = i < invert.size() && invert[i];

        jointTh[i] = dc.th;

        // The ratio set below goes from joint torque to motor torque by the gear ratio, to current
        // by kt, then to a share of rated current. With kt 0.1, gear ratio 100 and rated current
        // 5, it is 1000 / 0.1 / 100 / 5 = 20 per mille per unit of torque.
        v::kdl::JointDyParam& jd = model.jointDynamics[i];
        const double fric[8] = {dc.fc, dc.fv, dc.fvv, dc.fvvv, dc.tfcp, dc.tfcn, dc.tfvp, dc.tfvn};
        for (int j = 0; j < 8; ++j) jd.fricCoe.c[j] = fric[j];
        jd.rotorInertia = jt.inertia;
        jd.transStiffness = 0.0;
        jd.transDamping = 0.0;
        // Per-mille of rated motor current per unit of joint torque.
        jd.ratio = 1000.0 / jt.kt / jt.ratio / jt.ratedcurrent;

        auto& abs = model.primaryEncoder[i];
        // One encoder turn is 2^bits counts: 17 bits give 2 * pi / 131072, about 4.8e-5 rad per
        // count. The gear ratio is not applied, unlike for the auxiliary encoder.
        abs.scale = PIx2 / std::ldexp(1.0, jt.ABSencoderbits);
        abs.bias = kinematic.links[i].pos_bias;
        abs.invert = inv;
        abs.flucCoe = jt.abs_fluc_coe;

        auto& inc = model.auxiliaryEncoder[i];
        // Counts per joint turn are lines times multiplier times gear ratio: 2500 lines, a
        // multiplier of 4 and ratio 100 give 1000000 counts, about 6.3e-6 rad each.
        inc.scale = PIx2 / jt.INCencoderlines / jt.frequencymulti / jt.ratio;
        inc.invert = inv;
        inc.flucCoe = jt.inc_fluc_coe;

        auto& mo = model.motor[i];
        mo.inertia = jt.inertia;
        mo.ratedCurrent = jt.ratedcurrent;
        mo.maxCurrent = jt.maxcurrent;
        mo.kt = jt.kt;
        mo.invert = inv;
        mo.motorPolePair = jt.motor_pole_pair;
        mo.statorSlots = jt.stator_slots;

        auto& dr = model.joints[i];
        dr.ratio = jt.ratio;
        dr.ratedSpeed = jt.ratedspeed;
        dr.ratedTorque = jt.ratedtorque;
        dr.maxTorque = jt.maxtorque;
        dr.fc = dc.fc;
        dr.fv = dc.fv;
        dr.fvv = dc.fvv;
        dr.fvvv = dc.fvvv;
        // The drive record keeps tfcp, tfvp, tfcn, tfvn, unlike the joint friction record.
        dr.tfcp = dc.tfcp;
        dr.tfvp = dc.tfvp;
        dr.tfcn = dc.tfcn;
        dr.tfvn = dc.tfvn;
        dr.tempA = jt.temperature_model_parameters.a;
        dr.tempB = jt.temperature_model_parameters.b;
        dr.tempC = jt.temperature_model_parameters.c;
        dr.tempD = jt.temperature_model_parameters.d;
        dr.kt1 = jt.stiff_param.kt1;
        dr.kt2 = jt.stiff_param.kt2;
        dr.kv = jt.stiff_param.kv;
        dr.posRange[0] = jt.posrange[0];
        dr.posRange[1] = jt.posrange[1];
        dr.maxPosErr = jt.max_pos_err;

        // These brace lists are matched by position, not by name, so reordering the members of the
        // target records would silently swap values.
        model.jointFeedForward[i] = {jt.ff_torque_scale,       jt.ff_torque_delay,  jt.ff_current_inertia_scale,
                                     jt.ff_current_fric_scale, jt.ff_current_scale, jt.ff_current_delay};
        model.jointBrake[i] = {jt.brakemaxtorque, jt.brakequalifiedtorque, jt.brakequalifiedtorquefactor};
        model.jointStandstillSpeed[i] = jt.stop1speedtolerance;
        const auto& rs = jt.reducer_stiffness_calibration;
        model.reducerStiffness[i] = {rs.a1, rs.b1, rs.c1, rs.d1, rs.a2, rs.b2, rs.c2, rs.d2, rs.e};
    }

    for (std::size_t j = 0; j < 7; ++j) model.packingPosition[j] = device.packing_position[static_cast<int>(j)];
    // Updated in place so that the gravity and base pose set by frameBlockAndGravity stay. Entries
    // of jointTh beyond the last joint are zero.
    model.coordinate.update([&](RobotModel::CoordinateRecord& r) {
        r.robotStructure = device.robot_structure;
        r.jointTh = jointTh;
    });
}

}  // namespace rc::control::robotmodelbuild
