/*
 * Plans a chain of queued motion pieces, pairing entry i of the request pool with entry i of the
 * composition pool. A queued request is copied into its slot, execute hands each slot to its
 * composition, and clear makes the slots free for the next chain. The two lists hold plain
 * pointers into the pools, which own the objects.
 */
#include "tpl/law/MultiPlannerCompose.h"

#include <algorithm>

namespace v {
namespace tpl {

// The pools are sized from capacity_, which is declared, and so initialised, before them. Asking
// for 600 pieces builds 500.
MultiPlannerCompose::MultiPlannerCompose(unsigned n, PlannerCompose::LawSet laws, unsigned axes)
    : capacity_(std::min(n, kMaxPieces)),
      request_pool_(new MotionInputParams[capacity_]),
      compose_pool_(new std::unique_ptr<PlannerCompose>[capacity_]),
      requests_(new MotionInputParams*[capacity_]()),
      planned_(new PlannerCompose*[capacity_]()) {
    for (unsigned i = 0; i < capacity_; ++i) {
        request_pool_[i].axis_count = kMaxAxes;
        compose_pool_[i] = std::make_unique<PlannerCompose>(axes, laws);
    }
}

MultiPlannerCompose::~MultiPlannerCompose() = default;

void MultiPlannerCompose::addMoitonParams(MotionInputParams const& request) {
    // A pool built smaller than kMaxPieces is full at its own size.
    if (request_count_ >= capacity_) return;
    MotionInputParams* slot = &request_pool_[request_count_];
    *slot = request;
    requests_[request_count_++] = slot;
}

void MultiPlannerCompose::execute() {
    for (unsigned i = 0; i < request_count_; ++i) {
        PlannerCompose* pc = compose_pool_[i].get();
        pc->setMotionParams(*requests_[i], kMaxAxes, SYN_INDEPENDENT);
        // Planning 3 pieces twice lists 6 entries, the same three compositions repeated.
        if (planned_count_ < capacity_) planned_[planned_count_++] = pc;
        pc->execute();
    }
}

double MultiPlannerCompose::getMotionPlannerTime() const {
    double total = 0.0;
    // The smaller count keeps a repeated run from adding pieces twice and gives 0 before the first
    // run.
    const unsigned n = std::min(request_count_, planned_count_);
    for (unsigned i = 0; i < n; ++i) total += planned_[i]->getMotionPlannerTime();
    return total;
}

void MultiPlannerCompose::clear() {
    // Slots beyond the count were never filled since the last clear.
    for (unsigned i = 0; i < request_count_; ++i) {
        request_pool_[i].clear();
        compose_pool_[i]->reset();
    }
    std::fill(requests_.get(), requests_.get() + capacity_, nullptr);
    std::fill(planned_.get(), planned_.get() + capacity_, nullptr);
    request_count_ = 0;
    planned_count_ = 0;
}

void MultiPlannerCompose::updateCurMotionParams(MotionInputParams const&) {}

void MultiPlannerCompose::updateMotionParams(unsigned, MotionInputParams const&) {}

void MultiPlannerCompose::setMotionPlannerLeadAxis(unsigned, unsigned) {}

const MotionInputParams* MultiPlannerCompose::request(unsigned i) const {
    return i < request_count_ ? requests_[i] : nullptr;
}

const PlannerCompose* MultiPlannerCompose::planned(unsigned i) const {
    return i < planned_count_ ? planned_[i] : nullptr;
}

}  // namespace tpl
}  // namespace v
