/*
 * Turns a move record into one line of log text. The item methods append to the one string text_
 * and return the same object, so the order of calls in a chain is the order of items in the line.
 * The four whole-line builders at the end start a local object with the class prefix, add the
 * items of their move kind and return a copy of the text. No method here clears text_, so one
 * object serves one line. The progress figures come from global values, not from the record.
 */
#include "control/task/motion/MoveDescribe.h"

#include <cstdio>
#include <cstring>

#include "control/base/GlobalValue.h"
#include "control/task/DescribeText.h"
#include "control/task/motion/MoveTaskBase.h"

namespace rc::control {

namespace {
constexpr std::size_t kSchemeTargetShown = 3;  // a scheme moves at most three axes
}  // namespace

// The return by value copies the text out before the temporary object is destroyed; handing out
// the reference from str() would leave it dangling.
std::string moveProgressText() {
    return MoveDescribe("").progress().str();
}

void MoveDescribe::appendReal(double v) {
    // With "%f" a value has six decimals, so 0.0000004 prints as 0.000000. A text longer than the
    // buffer is cut at 63 characters, because snprintf keeps to the given size and its closing
    // zero.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    text_ += buf;
}

MoveDescribe& MoveDescribe::real(const char* label, double v) {
    realLast(label, v);
    text_ += ' ';
    return *this;
}

MoveDescribe& MoveDescribe::integer(const char* label, long long v) {
    text_ += label;
    text_ += std::to_string(v);
    text_ += ' ';
    return *this;
}

MoveDescribe& MoveDescribe::realLast(const char* label, double v) {
    text_ += label;
    appendReal(v);
    return *this;
}

MoveDescribe& MoveDescribe::flagLast(const char* label, bool v) {
    text_ += label;
    text_ += v ? '1' : '0';
    return *this;
}

MoveDescribe& MoveDescribe::reals(const char* label, const double* v, std::size_t n) {
    describetext::appendNumbers(text_, label, v, n);
    // An empty list gets its blank here, so that the next label still stands apart.
    if (n == 0) text_ += ' ';
    return *this;
}

// The text must be zero-terminated and not null, as it is appended as a C string.
MoveDescribe& MoveDescribe::name(const char* label, const char* text) {
    text_ += label;
    text_ += text;
    text_ += ' ';
    return *this;
}

// The tool and the work object print the same block under their own labels.
template <class Frame>
void MoveDescribe::frame(const FrameLabels& labels, bool use, const Frame& f) {
    // The flag is printed in both cases, the name and bias just for a frame in use: an unused tool
    // gives "use_tcp:0 " and nothing more.
    flag(labels.use, use);
    if (use) {
        // The field always holds its zero; strnlen guards a record written raw.
        name(labels.name, std::string(f.name, strnlen(f.name, Frame::kNameSize)).c_str());
        reals(labels.bias, f.bias.data(), f.bias.size());
    }
}

MoveDescribe& MoveDescribe::tool(bool use, const Tool& t) {
    frame(FrameLabels{"use_tcp:", "tcp_name:", "tcp_bias:"}, use, t);
    return *this;
}

MoveDescribe& MoveDescribe::wobj(bool use, const Wobj& w) {
    frame(FrameLabels{"use_wobj:", "wobj_name:", "wobj_bias:"}, use, w);
    return *this;
}

MoveDescribe& MoveDescribe::trigger(const Op& op, bool blank) {
    text_ += "Op:";
    text_ += op.getDescribe();
    if (blank) text_ += ' ';
    return *this;
}

MoveDescribe& MoveDescribe::progress() {
    // These are the figures of the set-point running now, so a task described while it waits shows
    // another move's progress. The two loads are separate: an update between them can pair a
    // length with a later time.
    realLast("traj_passed_length:", GlobalValue::s_plan_progress.traj_passed_length.load());
    text_ += ' ';
    return realLast("traj_passed_time:", GlobalValue::s_plan_progress.traj_passed_time.load());
}

// Two records give "{1.000000,...},{2.000000,...} ": the comma after a brace tells that another
// record follows. An empty list appends the label alone.
MoveDescribe& MoveDescribe::poseList(const char* label, const std::vector<MovePose>& points, bool blankInside) {
    text_ += label;
    for (std::size_t i = 0; i < points.size(); ++i) {
        text_ += '{';
        for (std::size_t k = 0; k < points[i].size(); ++k) {
            appendReal(points[i][k]);
            if (k + 1 < points[i].size()) text_ += ',';
        }
        if (blankInside) text_ += ' ';
        text_ += i + 1 < points.size() ? "}," : "} ";
    }
    return *this;
}

MoveDescribe& MoveDescribe::jointList(const char* label, const std::vector<MoveJoints>& points) {
    text_ += label;
    for (std::size_t i = 0; i < points.size(); ++i) {
        text_ += '{';
        for (std::size_t k = 0; k < points[i].size(); ++k) {
            appendReal(points[i][k]);
            // The last joint is followed by a blank instead of a comma, so a record closes as
            // "2.000000 }", the form poseList gives with blankInside set.
            text_ += k + 1 < points[i].size() ? ',' : ' ';
        }
        text_ += i + 1 < points.size() ? "}," : "} ";
    }
    return *this;
}

MoveDescribe& MoveDescribe::schemes(const MoveData& d) {
    // The list of names decides how many schemes are printed; rows and speeds are matched to it by
    // index, and any beyond the last name are left out.
    for (std::size_t i = 0; i < d.eaxis_scheme_name.size(); ++i) {
        text_ += "scheme_" + std::to_string(i + 1) + ":{";
        name("name:", d.eaxis_scheme_name[i].c_str());
        // A record filled by hand may lack the row or the speed of a scheme:
        // print zeros rather than read past the lists.
        static const MovePose kNoRow{};
        // Both choices are lvalues of the same const type, so the reference binds to the row
        // itself without a copy; the zero row is static and outlives the call.
        const MovePose& row = i < d.eaxis_pos.size() ? d.eaxis_pos[i] : kNoRow;
        reals("target_pos:", row.data(), kSchemeTargetShown);
        realLast("vel:", i < d.eaxis_vel.size() ? d.eaxis_vel[i] : 0.0);
        text_ += "} ";
    }
    return *this;
}

MoveDescribe& MoveDescribe::schemeNames(const MoveData& d) {
    for (std::size_t i = 0; i < d.eaxis_scheme_name.size(); ++i) {
        text_ += "scheme_" + std::to_string(i + 1) + "_name:";
        text_ += d.eaxis_scheme_name[i];
        text_ += ' ';
    }
    return *this;
}

std::string MoveDescribe::jointMove(const char* prefix, const MoveData& d, bool withSchemes) {
    MoveDescribe out(prefix);
    out.reals("target_pos:", d.target_pos.data(), d.target_pos.size());
    if (withSchemes) out.schemes(d);
    // definedAcc leaves no blank, so the line runs on as "defined_acc:0traj_passed_length:...".
    // Log tools know this form; a blank added here would change it.
    return out.real("vel:", d.vel)
        .real("acc:", d.acc)
        .real("rad:", d.rad)
        .trigger(d.op)
        .definedAcc(d.defined_acc)
        .progress()
        .str();
}

std::string MoveDescribe::poseMove(const char* prefix, const MoveData& d, bool withSchemes) {
    // The object is named, not a temporary, because the optional items interrupt the chain.
    MoveDescribe out(prefix);
    out.reals("target_pose:", d.target_pose.data(), d.target_pose.size());
    if (withSchemes) out.schemes(d);
    out.real("vel:", d.vel).real("acc:", d.acc);
    if (withSchemes) out.real("rad:", d.rad);
    return out.tool(d.use_tcp, d.tcp)
        .wobj(d.use_wobj, d.wobj)
        .real("rad:", d.rad)
        .trigger(d.op)
        .definedAcc(d.defined_acc)
        .progress()
        .str();
}

std::string MoveDescribe::incrementMove(const char* prefix, const MoveData& d, bool withSchemes) {
    MoveDescribe out(prefix);
    // For this move kind target_pose holds an increment, hence the other label for the same field.
    out.reals("incremental_pose:", d.target_pose.data(), d.target_pose.size());
    if (withSchemes) out.schemes(d);
    return out.real("vel:", d.vel)
        .real("acc:", d.acc)
        .tool(d.use_tcp, d.tcp)
        .real("rad:", d.rad)
        .trigger(d.op)
        .definedAcc(d.defined_acc)
        .progress()
        .str();
}

std::string MoveDescribe::arcMove(const char* prefix, const MoveData& d, bool withSchemes) {
    MoveDescribe out(prefix);
    out.reals("target_pose:", d.target_pose.data(), d.target_pose.size())
        .reals("cross_pose:", d.cross_pose.data(), d.cross_pose.size());
    if (withSchemes) out.schemes(d);
    out.real("vel:", d.vel).real("acc:", d.acc);
    if (withSchemes) out.real("rad:", d.rad);
    // The second radius item belongs to both forms of the line; the one above is extra for the
    // scheme form.
    return out.tool(d.use_tcp, d.tcp)
        .wobj(d.use_wobj, d.wobj)
        .real("rad:", d.rad)
        .integer("mode:", d.mode)
        .flag("circle:", d.circle)
        .trigger(d.op)
        .definedAcc(d.defined_acc)
        .realLast("arc_rad:", d.arc_rad)
        .progress()
        .str();
}

}  // namespace rc::control
