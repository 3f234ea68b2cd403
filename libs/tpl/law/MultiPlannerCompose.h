#pragma once
// Plans a chain of consecutive motion pieces of up to 20 axes, one
// PlannerCompose per piece, every axis by its own law. The request records
// and the compositions (up to kMaxPieces of each) are built on the heap by
// the constructor, so that queueing and planning a chain allocate nothing.
// The compositions hold planners of the laws the owner names only, for as
// many axes as the owner's pieces can have: with every law for 20 axes,
// 500 pieces take about 61 MB of heap (a composition holds about 127 KB of
// planners), with the cubic law alone for 19 axes about 4.5 MB of planners.
// The object itself is a few pointers, so no stack ever holds the pools.
// Owned by one segment and used from its thread only.
#include <memory>

#include "tpl/law/MotionInputParams.h"
#include "tpl/law/PlannerCompose.h"

namespace v {
namespace tpl {

class MultiPlannerCompose {
public:
    static constexpr unsigned kMaxPieces = 500;

    // Pools for n pieces (at most kMaxPieces; more are not built), each
    // composition with planners of `laws` only, one of each law for each of
    // its first `axes` axes (at most kMaxAxes). An axis at or beyond `axes`
    // gets no planner (compose_error::kNoPlanner).
    explicit MultiPlannerCompose(unsigned n, PlannerCompose::LawSet laws = PlannerCompose::kAllLaws,
                                 unsigned axes = kMaxAxes);
    MultiPlannerCompose(const MultiPlannerCompose&) = delete;
    MultiPlannerCompose& operator=(const MultiPlannerCompose&) = delete;
    virtual ~MultiPlannerCompose();

    // Queues a copy of the request as the next piece; ignored once the pool
    // is full.
    void addMoitonParams(MotionInputParams const& request);
    // Plans every queued piece in order with its own composition, each axis
    // by its own law and no lead axis; results and errors stay in the
    // compositions. Running it again without clear() plans the pieces again
    // and lists their compositions once more, as far as the list holds.
    void execute();
    // Sum of the planned times of the first requestCount() planned
    // compositions; a composition records a time only when it plans with a
    // lead axis, so after execute() this is 0.
    double getMotionPlannerTime() const;
    // Clears the queued requests and resets their compositions; empties
    // both lists.
    void clear();

    // Kept for callers that adjust single pieces; they change nothing.
    void updateCurMotionParams(MotionInputParams const& request);
    void updateMotionParams(unsigned piece, MotionInputParams const& request);
    void setMotionPlannerLeadAxis(unsigned piece, unsigned axis);

    unsigned capacity() const { return capacity_; }
    unsigned requestCount() const { return request_count_; }
    unsigned plannedCount() const { return planned_count_; }
    // Queued request i, or null beyond the queue.
    const MotionInputParams* request(unsigned i) const;
    // Entry i of the planned list, or null beyond it.
    const PlannerCompose* planned(unsigned i) const;

private:
    unsigned capacity_;
    // Pools: entry i of each belongs to piece i.
    std::unique_ptr<MotionInputParams[]> request_pool_;
    std::unique_ptr<std::unique_ptr<PlannerCompose>[]> compose_pool_;
    // The two lists, fixed to the pools' capacity.
    std::unique_ptr<MotionInputParams*[]> requests_;
    std::unique_ptr<PlannerCompose*[]> planned_;
    unsigned request_count_ = 0;
    unsigned planned_count_ = 0;
};

}  // namespace tpl
}  // namespace v
