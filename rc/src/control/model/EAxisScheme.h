#pragma once
// External-axis scheme: up to three external axes moving as one kinematic
// unit with the arm.
//
// The parameter record is what the scheme document stores per scheme name.
// The scheme object itself binds the record to the bus's external axes (one
// axis index per slot), counts the slots it accepted, and hands the move
// parsers what they describe to the planner: name, validity, axis count,
// record, the axis of a slot and the chain end's last pose. The chain and its
// forward solvers, and with them the per-cycle input update that computes the
// end pose, do not exist yet: until they do the end pose stays where it was
// constructed (the zero pose).
//
// Ownership: the scheme does not own its axes (the bus control does, for the
// process); it keeps a copy of the list of pointers.
// Threading: configured by start-up and setup tasks; read by the slow cycle's
// move parsers. enableScheme, disableScheme and updateActiveState run on the
// arm cycle's thread (the enable tasks and the input update), which alone
// writes the active flag; they allocate nothing. The scheme holds no lock: reconfigure it only while no move is
// being parsed (start-up, or with the arm stopped).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace v::busdevice {
class EAxisControl;
}

namespace rc::control {

class EAxisScheme {
public:
    // Field names are the keys of the scheme document.
    struct EAxisSchemeParam {
        std::int32_t type = 0;                   // 0 linear axes, 1 rotary axes
        std::array<std::string, 3> axis_name{};  // chain order; empty = free place
        std::array<double, 6> base{};            // x, y, z (m), rx, ry, rz (rad)
        std::array<std::array<double, 4>, 3> dh{};  // one modified DH row per axis
        std::int32_t dof = 0;
        std::int32_t install = 1;
        bool auto_enable = false;
    };

    static constexpr int kSlots = 3;
    // Slot index of a free slot.
    static constexpr int kNoAxis = -1;
    // Scheme kinds (the record's `type`, also the axes' own kind).
    static constexpr std::int32_t kLinearScheme = 0;
    static constexpr std::int32_t kRotaryScheme = 1;

    // `axes` is the bus's external-axis list (entries may be null); the
    // cycle time is for the chain's solvers.
    EAxisScheme(std::vector<v::busdevice::EAxisControl*> axes, const double& cycleTime);
    virtual ~EAxisScheme() = default;

    void setEAxisSchemeName(const std::string& name) { m_name = name; }
    std::string getEAxisSchemeName() const { return m_name; }

    void clearEAxisIndex();
    // -1 when `slot` is not 0, 1 or 2; else stores the index and returns 0.
    int setEAxisIndex(int slot, int index);

    // Checks the slot table against the axes list and accepts the record: 0,
    // or nonzero after raising "External axis config error" (the previous
    // record, validity, axis count and slot table are kept: a fresh scheme
    // stays without axes).
    int setEAxisSchemeParam(const EAxisSchemeParam& param);

    const EAxisSchemeParam& getEAxisSchemeParam() const { return m_param; }
    const std::int32_t& getEAxisSchemeDof() const { return m_dof; }
    bool getEAxisSchemeActiveState() const { return m_active.load(std::memory_order_relaxed); }
    const bool& getEAxisSchemeValidState() const { return m_valid; }

    // The axis of `slot`; null for a slot below 0 or not below the axis
    // count, or whose index is outside the axes list.
    v::busdevice::EAxisControl* getEAxis(const int& slot) const;

    // Asks every axis of the scheme's slots (below the axis count) to power
    // and enable in cyclic position mode, with a fault reset first for an
    // axis in error; to be repeated each cycle until the scheme is active.
    // Always 0.
    int enableScheme();
    // Asks every axis of the scheme's slots to disable and drop its power.
    // Always 0.
    int disableScheme();
    // The active flag's part of the per-cycle input update (arm cycle):
    // active when the scheme has at least one axis and every one of them
    // reports enabled (status 2) in cyclic position mode (8); unchanged
    // while the scheme has no axis.
    void updateActiveState();

    // The chain end in the world (m, rad) as last computed.
    std::array<double, 6> getEAxisSchemeEndPos() const { return m_endPos; }
    std::array<double, 6> getEAxisSchemeEndVel() const { return m_endVel; }
    std::array<double, 6> getEAxisSchemeEndAcc() const { return m_endAcc; }

protected:
    // Written by the per-cycle input update.
    std::array<double, 6> m_endPos{};
    std::array<double, 6> m_endVel{};
    std::array<double, 6> m_endAcc{};

private:
    // The axis at `index` of the list, or null.
    v::busdevice::EAxisControl* axisAt(int index) const;
    int refuseConfig(const char* detail) const;
    // The refusal text of the slot table under a record of kind `type`, or
    // null with `dof` counted up by the slots that pass.
    const char* countSlots(std::int32_t type, std::int32_t& dof) const;

    std::vector<v::busdevice::EAxisControl*> m_axes;
    EAxisSchemeParam m_param;
    std::int32_t m_dof = 0;
    std::atomic<bool> m_active{false};
    std::string m_name;
    std::array<int, kSlots> m_index{kNoAxis, kNoAxis, kNoAxis};
    std::array<int, kSlots> m_acceptedIndex{kNoAxis, kNoAxis, kNoAxis};  // the slot table of m_param
    bool m_valid = false;
};

}  // namespace rc::control
