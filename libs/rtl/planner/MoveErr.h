#pragma once
// The error of a planner: one code and its two texts. Owned by its planner;
// used only from the planning thread that drives it.
#include <cstddef>
#include <string>

namespace v {
namespace rtl {

// Text of both error texts while there is no error.
inline constexpr const char* kNoErrorText = "no error";

class MoveErr {
public:
    // Room for the longest solver and segment texts, made here so that
    // taking a new text on the planning thread never allocates.
    static constexpr std::size_t kErrorTextCapacity = 256;

    MoveErr() {
        errorMessage.reserve(kErrorTextCapacity);
        errorDetail.reserve(kErrorTextCapacity);
    }
    MoveErr(const MoveErr&) = default;
    MoveErr& operator=(const MoveErr&) = default;
    virtual ~MoveErr() = default;

    virtual int getErrorID();
    virtual std::string getErrorMessage();
    virtual std::string getErrorDetail();
    // Code 0, both texts "no error".
    virtual void clearError();

    // 0 = no error. Codes are passed on as the segment and solver layers
    // give them: 0x10000000 plus packed fields for trajectory segments and
    // motion laws, 0x11000000 plus the solver code for kinematics and
    // dynamics. A planner composes none of its own.
    int errorId = 0;
    std::string errorMessage = kNoErrorText;
    std::string errorDetail = kNoErrorText;
};

}  // namespace rtl
}  // namespace v
