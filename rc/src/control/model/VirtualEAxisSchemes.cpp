/*
 * Rebuilds the two external-axis scheme lists in GlobalValue over the bus control's axes: one
 * configured scheme per stored record, then one-axis schemes for the axes left over. The second
 * rebuild looks at the slots the configured schemes hold at that moment, so it has to run after
 * the first. Only the second one publishes, on both of its exits; a configured rebuild alone does
 * not reach readers of the published lists.
 */
#include "control/model/VirtualEAxisSchemes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "logrt/NotAvailableYet.h"

namespace rc::control {

namespace {

// A fresh scheme that refused its record has an axis count of 0, so the inner loop skips it and
// its axes count as free.
bool inConfiguredScheme(const std::string& axisName) {
    for (const std::shared_ptr<EAxisScheme>& scheme : GlobalValue::s_eaxis_scheme_vec) {
        if (!scheme) continue;
        for (int j = 0; j < scheme->getEAxisSchemeDof(); ++j) {
            const v::busdevice::EAxisControl* axis = scheme->getEAxis(j);
            if (axis != nullptr && axis->getName() == axisName) return true;
        }
    }
    return false;
}

// `index` must point at a non-null entry, since it is dereferenced unchecked; the caller skips
// empty places first.
std::shared_ptr<EAxisScheme> virtualScheme(const std::vector<v::busdevice::EAxisControl*>& axes, int index) {
    const v::busdevice::EAxisControl& axis = *axes[static_cast<std::size_t>(index)];
    auto scheme = std::make_shared<EAxisScheme>(axes, kSchemeCycleTime);
    scheme->setEAxisSchemeName("virtual_" + axis.getName() + "_scheme");
    scheme->clearEAxisIndex();
    scheme->setEAxisIndex(0, index);
    EAxisScheme::EAxisSchemeParam param;
    param.type = axis.getEAxisParam().type == v::busdevice::EAxisControl::kRotary ? EAxisScheme::kRotaryScheme
                                                                                   : EAxisScheme::kLinearScheme;
    param.axis_name = {axis.getName(), "", ""};
    param.dof = 1;
    param.install = 0;
    param.auto_enable = false;
    (void)scheme->setEAxisSchemeParam(param);  // a refusal raises its own record; the scheme is still listed
    return scheme;
}

// The bus index of the axis called `name`, or the free-slot index.
int busIndexOf(const std::vector<v::busdevice::EAxisControl*>& axes, const std::string& name) {
    // Without this test an empty record name would match a bus axis whose own name is empty.
    if (name.empty()) return EAxisScheme::kNoAxis;
    // If two axes share a name, the lower bus index wins.
    for (std::size_t i = 0; i < axes.size(); ++i)
        if (axes[i] != nullptr && axes[i]->getName() == name) return static_cast<int>(i);
    return EAxisScheme::kNoAxis;
}

// A positive count is enough: a record with dof 1 and three empty names still goes to its scheme
// and raises the refusal.
bool namesAnAxis(const EAxisScheme::EAxisSchemeParam& record) {
    if (record.dof > 0) return true;
    for (const std::string& name : record.axis_name)
        if (!name.empty()) return true;
    return false;
}

}  // namespace

void rebuildEAxisSchemeList(const std::map<std::string, EAxisScheme::EAxisSchemeParam>& records) {
    std::vector<std::shared_ptr<EAxisScheme>>& list = GlobalValue::s_eaxis_scheme_vec;
    list.clear();
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr) return;
    const std::vector<v::busdevice::EAxisControl*> axes = bus->eaxis_controls;
    for (const auto& [name, record] : records) {
        auto scheme = std::make_shared<EAxisScheme>(axes, kSchemeCycleTime);
        scheme->setEAxisSchemeName(name);
        scheme->clearEAxisIndex();
        // Slots are bound before the record is given, because setEAxisSchemeParam checks the axes
        // behind the indices set so far.
        for (int k = 0; k < EAxisScheme::kSlots; ++k)
            (void)scheme->setEAxisIndex(k, busIndexOf(axes, record.axis_name[static_cast<std::size_t>(k)]));
        // A scheme added but never given axes is listed as it was added,
        // without the refusal its empty record would raise at every start.
        if (namesAnAxis(record)) (void)scheme->setEAxisSchemeParam(record);  // a refusal raises its own record
        list.push_back(std::move(scheme));
    }
}

void rebuildVirtualEAxisSchemeList() {
    std::vector<std::shared_ptr<EAxisScheme>>& list = GlobalValue::s_virtual_eaxis_scheme;
    list.clear();
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr) {
        // The emptied list is published too, or readers would go on with the previous schemes.
        publishEAxisSchemeLists();
        return;
    }
    const std::vector<v::busdevice::EAxisControl*> axes = bus->eaxis_controls;
    RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < axes.size(); ++i) {
        v::busdevice::EAxisControl* axis = axes[i];
        if (axis == nullptr || inConfiguredScheme(axis->getName())) continue;
        // Tested only once a further free axis is found: exactly nine pass without a report, the
        // tenth triggers it.
        if (list.size() == kMaxVirtualSchemes) {
            static v::logrt::NotAvailableYet beyond("virtual external-axis schemes beyond the ninth");
            beyond.report();
            break;
        }
        list.push_back(virtualScheme(axes, static_cast<int>(i)));
        // The entry is the list place, not the bus index: if bus axis 4 is the first free one,
        // entry 0 is set.
        if (state != nullptr) state->virtualEaxisCommandPosition[list.size() - 1] = axis->getPosition();
    }
    publishEAxisSchemeLists();
}

}  // namespace rc::control
