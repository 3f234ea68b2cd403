/*
 * Puts a scheme record back to its constructed values member by member, so a field added to the
 * class needs a line here too.
 */
#include "tpl/segment/EAxisSchemeParams.h"

namespace v {
namespace tpl {

void EAxisSchemeParams::clear() {
    for (EAxisSchemeAxis& axis : axes) axis = EAxisSchemeAxis();
    for (auto& row : dh)
        for (double& value : row) value = 0.0;
    for (double& value : base) value = 0.0;
    name.clear();
    dof = 0;
    active = 0;
    type = EAXIS_SCHEME_LINEAR;
    install = EAXIS_INSTALL_INDEPENDENT;
}

}  // namespace tpl
}  // namespace v
