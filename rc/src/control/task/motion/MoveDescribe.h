#pragma once
// Builds the one-line description of a move task for logs and error details:
// a class prefix followed by items in the fixed forms every move kind shares
// (value, list, name, tool and work-object blocks, triggers, point lists,
// schemes, the progress of the running set-point). People read these texts;
// no code parses them, but their form is kept exactly for log tools.
//
// Threading: used by whoever describes a task (submitting and dispatcher
// threads); never inside the cycles, so it formats and allocates freely.
#include <cstddef>
#include <string>
#include <vector>

#include "control/task/motion/MoveData.h"

namespace rc::control {

class MoveDescribe {
public:
    explicit MoveDescribe(const char* prefix) : text_(prefix) {}

    // label, value, " " (reals "%f", integers "%d", flags 0 or 1)
    MoveDescribe& real(const char* label, double v);
    MoveDescribe& integer(const char* label, long long v);
    MoveDescribe& flag(const char* label, bool v) { return integer(label, v ? 1 : 0); }
    // label, value, no blank after it
    MoveDescribe& realLast(const char* label, double v);
    MoveDescribe& flagLast(const char* label, bool v);
    // label, n reals separated by ",", " "
    MoveDescribe& reals(const char* label, const double* v, std::size_t n);
    // label, the text up to its first zero, " "
    MoveDescribe& name(const char* label, const char* text);
    // the text as it is, for the separators of lists built item by item
    MoveDescribe& text(const char* t) {
        text_ += t;
        return *this;
    }
    MoveDescribe& tool(bool use, const Tool& t);
    MoveDescribe& wobj(bool use, const Wobj& w);
    // "Op:" and the trigger texts, then " " (or nothing with blank false)
    MoveDescribe& trigger(const Op& op, bool blank = true);
    // "defined_acc:" and the flag, no blank
    MoveDescribe& definedAcc(bool v) { return flagLast("defined_acc:", v); }
    // "traj_passed_length:<%f> traj_passed_time:<%f>", no blank
    MoveDescribe& progress();
    // label, then "{v1,...,v6}," per record and "} " after the last; with
    // blankInside a " " stands before each closing brace
    MoveDescribe& poseList(const char* label, const std::vector<MovePose>& points, bool blankInside = false);
    MoveDescribe& jointList(const char* label, const std::vector<MoveJoints>& points);
    // "scheme_<i>:{name:<n> target_pos:<x>,<y>,<z> vel:<v>} " per scheme
    MoveDescribe& schemes(const MoveData& d);
    // "scheme_<i>_name:<n> " per scheme
    MoveDescribe& schemeNames(const MoveData& d);

    const std::string& str() const { return text_; }

    // The whole lines the arm's moves share with their external-axis forms.
    // With `withSchemes` the scheme block follows the target; in the pose and
    // arc lines the blend radius then also stands before the tool block, as
    // log readers know it.
    static std::string jointMove(const char* prefix, const MoveData& d, bool withSchemes);
    static std::string poseMove(const char* prefix, const MoveData& d, bool withSchemes);
    static std::string incrementMove(const char* prefix, const MoveData& d, bool withSchemes);
    static std::string arcMove(const char* prefix, const MoveData& d, bool withSchemes);

private:
    struct FrameLabels {
        const char* use;
        const char* name;
        const char* bias;
    };

    void appendReal(double v);
    template <class Frame>
    void frame(const FrameLabels& labels, bool use, const Frame& f);

    std::string text_;
};

}  // namespace rc::control
