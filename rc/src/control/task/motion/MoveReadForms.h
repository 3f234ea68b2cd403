#pragma once
// The request forms of the planned moves, named once: the move classes read
// their requests with them and the task catalogue's rows point at them.
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

// The arm's request forms. The tool-frame request gives no acceleration; the
// move takes the default Cartesian one, as the linear move does, so that its
// own check can accept it.
inline constexpr MoveReadForm kMovejForm{MoveReadForm::Target::kJoint, false,
                                         MoveReadForm::Speed::kAsGiven,
                                         MoveReadForm::Acc::kFullPercent, false};
inline constexpr MoveReadForm kMovejPoseForm{MoveReadForm::Target::kPose, false,
                                             MoveReadForm::Speed::kAsGiven,
                                             MoveReadForm::Acc::kKeep, true};
inline constexpr MoveReadForm kMovelForm{MoveReadForm::Target::kPose, false,
                                         MoveReadForm::Speed::kAsGiven,
                                         MoveReadForm::Acc::kCartesianDefault, true};
inline constexpr MoveReadForm kMoveTcpForm{MoveReadForm::Target::kPose, false,
                                           MoveReadForm::Speed::kPercentOfTcpMove,
                                           MoveReadForm::Acc::kCartesianDefault, false};
inline constexpr MoveReadForm kMovej2Form{MoveReadForm::Target::kJoint, false,
                                          MoveReadForm::Speed::kAsGiven,
                                          MoveReadForm::Acc::kPerSpeed, false};
inline constexpr MoveReadForm kMovejPose2Form{MoveReadForm::Target::kPose, false,
                                              MoveReadForm::Speed::kAsGiven,
                                              MoveReadForm::Acc::kPerSpeed, true};

// The arm's forms with the schemes after the target. The tool-frame move
// reads as the arm-only one: percent of the full speed, default Cartesian
// acceleration.
inline constexpr MoveReadForm kJointEAxisForm{MoveReadForm::Target::kJoint, true,
                                              MoveReadForm::Speed::kAsGiven,
                                              MoveReadForm::Acc::kPerSpeed, false};
inline constexpr MoveReadForm kJointPoseEAxisForm{MoveReadForm::Target::kPose, true,
                                                  MoveReadForm::Speed::kAsGiven,
                                                  MoveReadForm::Acc::kPerSpeed, true};
inline constexpr MoveReadForm kMovelEAxisForm{MoveReadForm::Target::kPose, true,
                                              MoveReadForm::Speed::kAsGiven,
                                              MoveReadForm::Acc::kCartesianDefault, true};
inline constexpr MoveReadForm kMoveTcpEAxisForm{MoveReadForm::Target::kPose, true,
                                                MoveReadForm::Speed::kPercentOfTcpMove,
                                                MoveReadForm::Acc::kCartesianDefault, false};

}  // namespace rc::control
