#pragma once
// Error holder of every trajectory segment: one packed code and its texts.
// Owned by its segment; used only from the planning thread that drives it.
#include <cstdint>
#include <string>

namespace v {
namespace tpl {

// Layout of a trajectory error code, from the most significant nibble:
// marker 1, 0, severity (bit 21 error, bit 20 notice), spare 0, one-hot
// module (bit 13 path, bit 14 motion law, bit 15 trajectory), sub-module,
// reason, index of the raising site. 0 means "no error".
namespace traj_error {
constexpr int32_t kMarker = 0x10000000;
constexpr int32_t kSeverityError = 2;
constexpr int32_t kSeverityNotice = 1;
constexpr int32_t kModulePath = 2;
constexpr int32_t kModuleMotionLaw = 4;
constexpr int32_t kModuleTrajectory = 8;
constexpr int32_t kReasonInput = 1;
constexpr int32_t kReasonCalculation = 2;
constexpr int32_t kReasonNoNeedPlanning = 3;
// Notice of the segment base: no motion axis has anything to plan.
constexpr int32_t kNothingToPlan = 0x10108030;
}  // namespace traj_error

class TrajErrNew {
public:
    TrajErrNew() = default;
    TrajErrNew(const TrajErrNew&) = default;
    TrajErrNew& operator=(const TrajErrNew&) = default;
    virtual ~TrajErrNew() = default;

    virtual int getError();
    virtual void clearError();
    virtual bool detectError();
    // Severity bit 21 set (severity 2 or 3).
    virtual bool detectError(int code);
    virtual bool detectNoNeedPlanning();
    // A notice (bit 20) whose reason is "no need planning".
    virtual bool detectNoNeedPlanning(int code);
    // "TPL <module> <reason>".
    virtual std::string strError();
    virtual std::string strError(int code);
    // "TPL <module> <sub-module> <reason>", or "TPL unknow module error".
    virtual std::string strDetailError();
    virtual std::string strDetailError(int code);
    // Fields are added, not masked: each must lie within its nibble.
    virtual void setErrorId(int severity, int spare, int moduleBits, int subModule, int reason, int index);

    // 1 path, 2 motion law, 3 trajectory, 0 none; the lowest set bit wins.
    static int detectErrorModule(int code);
    static int detectErrorPathSubModule(int code);
    static int detectErrorMotionSubModule(int code);
    static int detectErrorTrajectorySubModule(int code);
    static int detectErrorReason(int code);

    int errorCode = 0;
};

}  // namespace tpl
}  // namespace v
