#pragma once
// The type-A online law is interpolated exactly as a double-S profile.
#include "tpl/law/DoubleSInterp.h"

namespace v {
namespace tpl {

class OTGAInterp : public DoubleSInterp {
public:
    OTGAInterp() { interp_type_ = OTGA; }
};

}  // namespace tpl
}  // namespace v
