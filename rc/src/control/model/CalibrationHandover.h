#pragma once
// The calibration values that a task or RPC thread changes and the arm
// cycle must use: the main arm chain's DH and twist tables and its elastic
// compensation switch, the joints'
// primary encoder records, their joint parameter records and the adaptive
// friction identifier's start values. The writer never touches the chain,
// the axes or the identifier: it publishes a whole record here, and the arm
// cycle takes it at the start of its next tick and applies the parts whose
// revision moved since its last take.
//
// Writers: any thread, one at a time (the caller serialises them, e.g. the
// RPC calibration setters under their own mutex); post() never waits on the
// cycle (a slot the cycle pins is skipped). Reader: the arm cycle's thread
// only (take); it neither allocates nor blocks. take() on the chain and the
// axes is what would otherwise be a plain write racing the cycle's reads.
//
// Units: those of the robot model (m, rad; friction per mille of rated
// current over deg/s).
#include <array>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "busdevice/control/NCAxis.h"
#include "common/SharedRecord.h"
#include "kdl/Chain.h"
#include "kdl/KdlTypes.h"
#include "common/ArmJoints.h"

namespace rc::control {

class CalibrationHandover {
public:
    static constexpr std::size_t kDhRows = 7;
    static constexpr std::size_t kMaxJoints = v::common::kJointSlots;
    static constexpr std::size_t kFrictionJoints = v::common::kArmJoints;
    // fc, fv, fvv, fvvv, fc low and high limit, fv low and high limit, speed
    // iteration: the identifier's nine start vectors.
    static constexpr std::size_t kFrictionVectors = 9;

    using DhTable = std::array<std::array<double, 4>, kDhRows>;
    using TwistTable = std::array<double, kDhRows>;

    struct Record {
        // Each part's revision; a part whose revision the reader has already
        // applied is not applied again.
        std::uint64_t chainRevision = 0;
        std::uint64_t encoderRevision = 0;
        std::uint64_t jointRevision = 0;
        std::uint64_t frictionRevision = 0;
        std::uint64_t compensateRevision = 0;

        // Whether the chain's solvers apply the elastic compensation.
        bool isCompensate = false;

        // Rows 0 to chainRows - 1 are the chain's first segments (segment k
        // is moved by joint k); the chain keeps its other segments' values.
        std::size_t chainRows = 0;
        DhTable dhNominal{};
        DhTable dhCurrent{};
        TwistTable betaNominal{};
        TwistTable betaCurrent{};

        std::size_t joints = 0;  // entries below this count go to the axes
        std::array<v::busdevice::NCAxis::EncoderParam, kMaxJoints> primaryEncoder{};
        std::array<v::busdevice::NCAxis::JointParam, kMaxJoints> jointParam{};

        std::array<std::array<double, kFrictionJoints>, kFrictionVectors> friction{};
    };

    // What the reader applies a part to; a null member skips that part.
    struct Targets {
        v::kdl::Chain* chain = nullptr;
        v::busdevice::NCAxis* const* axes = nullptr;
        std::size_t axisCount = 0;
        // Called with the nine friction vectors when their revision moved.
        void (*friction)(void* context, const Record& record) = nullptr;
        void* context = nullptr;
    };

    // The process's one hand-over (the arm cycle and the calibration
    // writers meet here).
    static CalibrationHandover& instance() {
        static CalibrationHandover handover;
        return handover;
    }

    // Writer side: edit(Record&) changes a copy of the newest record (the
    // edit bumps the revision of each part it fills); published whole.
    template <class Edit>
    void post(Edit&& edit) {
        while (!records_.update(edit)) std::this_thread::yield();
    }

    // The newest record as posted (writer side and tests).
    Record latest() const {
        const auto reader = records_.read();
        return reader ? *reader : Record{};
    }

    // Reader side (arm cycle, start of the tick): applies what moved.
    void take(const Targets& to) {
        const auto reader = records_.read();
        if (!reader) return;
        const Record& r = *reader;
        if (r.chainRevision != applied_.chainRevision && to.chain != nullptr) {
            applyChain(*to.chain, r);
            applied_.chainRevision = r.chainRevision;
        }
        if (r.encoderRevision != applied_.encoderRevision && to.axes != nullptr) {
            for (std::size_t j = 0; j < r.joints && j < to.axisCount && j < kMaxJoints; ++j)
                if (to.axes[j] != nullptr) to.axes[j]->setPrimaryEncoderParam(r.primaryEncoder[j]);
            applied_.encoderRevision = r.encoderRevision;
        }
        if (r.jointRevision != applied_.jointRevision && to.axes != nullptr) {
            for (std::size_t j = 0; j < r.joints && j < to.axisCount && j < kMaxJoints; ++j)
                if (to.axes[j] != nullptr) to.axes[j]->setJointParam(r.jointParam[j]);
            applied_.jointRevision = r.jointRevision;
        }
        if (r.frictionRevision != applied_.frictionRevision && to.friction != nullptr) {
            to.friction(to.context, r);
            applied_.frictionRevision = r.frictionRevision;
        }
        if (r.compensateRevision != applied_.compensateRevision && to.chain != nullptr) {
            to.chain->SetIsCompensate(r.isCompensate);
            applied_.compensateRevision = r.compensateRevision;
        }
    }

private:
    static void applyChain(v::kdl::Chain& chain, const Record& r) {
        v::kdl::Matrix74 nominal = chain.getDH_0(), current = chain.getDH();
        v::kdl::Vector7 twistNominal = chain.getBeta0(), twistCurrent = chain.getBeta();
        for (std::size_t k = 0; k < r.chainRows && k < kDhRows; ++k) {
            const int row = static_cast<int>(k);
            for (std::size_t c = 0; c < 4; ++c) {
                nominal(row, static_cast<int>(c)) = r.dhNominal[k][c];
                current(row, static_cast<int>(c)) = r.dhCurrent[k][c];
            }
            twistNominal[row] = r.betaNominal[k];
            twistCurrent[row] = r.betaCurrent[k];
        }
        chain.setDH(nominal, current);
        chain.setBeta(twistNominal, twistCurrent);
    }

    // The writers' copies, the current record and the one the cycle pins.
    v::common::SharedRecord<Record, 4> records_;
    // Reader's own: the revisions it applied.
    struct Applied {
        std::uint64_t chainRevision = 0;
        std::uint64_t encoderRevision = 0;
        std::uint64_t jointRevision = 0;
        std::uint64_t frictionRevision = 0;
        std::uint64_t compensateRevision = 0;
    } applied_;
};

}  // namespace rc::control
