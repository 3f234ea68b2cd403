#pragma once
// The calibration operations: the setters change the running robot model
// (kinematic corrections, friction and stiffness coefficients) and hand the
// changed chain, encoder and joint records to the arm cycle, which applies
// them at the start of its next tick; the savers write the model's values
// into the calibration documents; the getters answer the model or the
// axes; the record writers submit the calibration-info task and wait for it.
//
// RPC row j belongs to joint j; the model's DH and twist tables keep the
// base in row 0, so joint j's link is model row j + 1, and rows of joints
// without a link (beyond the sixth) read as zeros and are not written.
// A setter refuses (8), before anything changes, too few or too short rows,
// a value that is no finite number, and corrections, friction models or
// compliance curves outside the model's bounds (model/PhysicalBounds).
//
// Threads: connection threads. The setters and savers take one mutex of
// this file, so that two clients never interleave their edits of the model
// or their posts to the arm cycle; nothing here waits on a cycle.
//
// The handler holds one and every connection thread calls it at once.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class CalibrationRpc {
public:
    int32_t setKinematicCalibrationParams(const std::vector<std::vector<double>>& params) const;
    int32_t setDynamicCalibrationParams(const std::vector<std::vector<double>>& params) const;
    int32_t setStiffnessCalibrationParams(const std::vector<std::vector<double>>& params) const;
    int32_t saveKinematicCalibrationParams(const std::string& passwd) const;
    int32_t saveDynamicCalibrationParams(const std::string& passwd) const;
    int32_t saveStiffnessCalibrationParams(const std::string& passwd) const;
    void getOriginDH(std::vector<std::vector<double>>& _return) const;
    void getCalibDH(std::vector<std::vector<double>>& _return) const;
    void getPosBias(std::vector<double>& _return) const;
    void getDynamicCalibrationParams(std::vector<std::vector<double>>& _return) const;
    void getStiffnessCalibrationParams(std::vector<std::vector<double>>& _return) const;
    void getVibrationCalibrationParams(std::vector<std::vector<double>>& _return) const;
    int32_t setKinematicCalibrationInfo(const std::string& passwd, const std::string& info) const;
    int32_t setDynamicCalibrationInfo(const std::string& passwd, const std::string& info) const;
    int32_t setVibrationCalibrationInfo(const std::string& passwd, const std::string& info) const;
    int32_t uploadRobotParamToToolboard(const std::string& passwd) const;
};

}  // namespace rc::rpc
