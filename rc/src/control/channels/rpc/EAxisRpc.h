#pragma once
// The RPC service's external axes: the axis and scheme configuration, the
// axes' live state, and the moves that drive schemes alone or with the arm,
// the jog of one axis, the spiral and the fixed-frame move (EAxisRpc.cpp
// gives each rule). The arm part of a scheme move and its scheme lists are
// the shared move operations' (task/motion/MotionOperations.h). A refusal answers 8 with the "Task refused" record naming
// the method and submits nothing.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class Op;
class EAxisParam;
class EAxisSchemeParam;
class EAxissInfo;

class EAxisRpc {
public:
    int32_t setEAxisParam(const int32_t num, const EAxisParam& param, const bool block) const;
    int32_t addEAxisScheme(const int32_t num, const bool block) const;
    int32_t deleteEAxisScheme(const int32_t num, const bool block) const;
    int32_t setEAxisSchemeParam(const int32_t num, const EAxisSchemeParam& param, const bool block) const;
    int32_t enableEAxisScheme(const std::string& scheme_name) const;
    int32_t disableEAxisScheme(const std::string& scheme_name) const;
    void getEAxisInfo(std::vector<EAxissInfo>& _return) const;
    int32_t moveEAxis(const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                      const std::vector<double>& v, const bool block, const Op& op) const;
    int32_t movej2EAxis(const std::vector<double>& joints_list, const double v, const double a, const double rad,
                        const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                        const std::vector<double>& eaxis_v, const bool block, const Op& op, const bool def_acc) const;
    int32_t movej2PoseEAxis(const std::vector<double>& p, const double v, const double a, const double rad,
                            const std::vector<double>& qnear, const std::string& tool, const std::string& wobj,
                            const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                            const std::vector<double>& eaxis_v, const bool block, const Op& op,
                            const bool def_acc) const;
    int32_t movelEAxis(const std::vector<double>& p, const double v, const double a, const double rad,
                       const std::vector<double>& qnear, const std::string& tool, const std::string& wobj,
                       const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                       const std::vector<double>& eaxis_v, const bool block, const Op& op, const bool def_acc) const;
    int32_t movecEAxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v, const double a,
                       const double rad, const std::vector<double>& qnear, const std::string& tool,
                       const std::string& wobj, const std::vector<std::string>& scheme_name,
                       const std::vector<std::vector<double>>& epose, const std::vector<double>& eaxis_v,
                       const bool block, const Op& op, const bool def_acc, const int32_t mode,
                       const double arc_rad) const;
    int32_t moveCircleEAxis(const std::vector<double>& p1, const std::vector<double>& p2, const double v,
                            const double a, const double rad, const int32_t mode, const std::vector<double>& qnear,
                            const std::string& tool, const std::string& wobj,
                            const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                            const std::vector<double>& eaxis_v, const bool block, const Op& op,
                            const bool def_acc) const;
    int32_t moveJogEAxis(const std::string& name, const int32_t direction, const double vel, const bool block) const;
    int32_t moveSpiral(const std::vector<double>& p1, const std::vector<double>& p2, const double rev, const double len,
                       const double r, const int32_t mode, const double v, const double a,
                       const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                       const bool block, const Op& op, const bool def_acc) const;
    int32_t moveFixed(const std::string& tool, const std::string& wobj, const int32_t axis, const int32_t timer,
                      const std::vector<std::string>& scheme_name, const std::vector<std::vector<double>>& epose,
                      const std::vector<double>& eaxis_v, const bool block, const Op& op, const bool def_acc) const;
};

}  // namespace rc::rpc
