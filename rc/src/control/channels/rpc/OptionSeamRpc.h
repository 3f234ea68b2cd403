#pragma once
// Motion options, laser seam tracking and path recording and replay over
// RPC.
//
// The option operations check their arguments here, build one option or
// parameter task and wait for it (block true): the answer is its end state,
// 8 for a refused argument with nothing submitted. The seam operations hand
// the settings record and the switches to the seam tasks (the switch-on
// never waits: its task stays active while tracking runs, the answer is its
// id) and feed or empty the laser sample ring directly. The recording
// tasks never wait (the answer is the id; the recorder confines the name
// to the project's replay folder); a replay reads its file here, confined
// to that folder (a name holding a control byte refused with its reason,
// replayNameRefusal), and waits for the move.
//
// Threading: any connection thread. The sample ring is lock-free; the
// tracker's reset is posted to the seam target, which the arm cycle takes
// at its next step (nothing here waits on the cycles).
//
// Stateless but for the one flag that keeps a full laser sample ring to one
// refusal record (writeLaserSearchPos): the handler holds one and every
// connection thread calls it at once.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class Op;

class OptionSeamRpc {
public:
    int32_t enableSpeedOptimization() const;
    int32_t disableSpeedOptimization() const;
    int32_t enableAccOptimization() const;
    int32_t disableAccOptimization() const;
    int32_t enableCombineMotion() const;
    int32_t disableCombineMotion() const;
    int32_t enableSingularityControl() const;
    int32_t disableSingularityControl() const;
    int32_t enableVibrationControl() const;
    int32_t disableVibrationControl() const;
    int32_t setBlendAhead(const int32_t per, const int32_t num) const;
    int32_t combineMotionConfig(const int32_t type, const int32_t ref_plane, const double fq, const double amp,
                                const double el_offset, const double az_offset, const double up_height,
                                const std::vector<int32_t>& time, const bool path_dwell,
                                const std::vector<Op>& op_list) const;
    int32_t setHandTeachParameter(const int32_t space, const std::vector<int32_t>& joint_scale,
                                  const std::vector<int32_t>& cart_scale, const int32_t coord_type,
                                  const std::vector<bool>& direction) const;
    int32_t enableLaserTrack() const;
    int32_t setLaserTrackParams(const int32_t plane, const int32_t freq, const int32_t lead_len,
                                const std::vector<double>& active, const std::vector<double>& kp,
                                const std::vector<double>& kd, const std::vector<double>& offset,
                                const std::vector<double>& offset_vel, const std::vector<double>& filter_coe,
                                const bool path_length_correction, const bool track_type) const;
    int32_t disableLaserTrack() const;
    int32_t resetLaserTrack() const;
    int32_t writeLaserSearchPos(const std::vector<double>& p) const;
    int32_t startRecordTrack(const std::string& name, const int32_t mode, const std::string& tool,
                             const std::string& wobj, const double interval) const;
    int32_t stopRecordTrack() const;
    int32_t replay(const std::string& name, const int32_t value, const int32_t mode) const;
};

}  // namespace rc::rpc
