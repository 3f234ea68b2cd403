/*
 * Senders queue work from their own threads, and the owner's thread drains it before each update;
 * whatever is left at the end is disposed instead of run.
 */
#include "rtt/ExecutionEngine.h"

#include "rtt/TaskContext.h"

namespace RTT {

ExecutionEngine::ExecutionEngine(TaskContext* owner) : owner_(owner) {}

bool ExecutionEngine::process(base::DisposableInterface* work) {
    Activity* act = owner_->getActivity();
    if (!act || !act->isActive()) return false;
    // On false the work was neither run nor disposed, so the caller still has to dispose it, as
    // Operation::send does.
    if (!queue_.enqueue(std::move(work))) return false;
    act->trigger();
    return true;
}

void ExecutionEngine::runQueued() {
    base::DisposableInterface* work = nullptr;
    while (queue_.dequeue(work)) work->executeAndDispose();
}

void ExecutionEngine::step() {
    runQueued();
    owner_->runUpdate(in_update_);
}

void ExecutionEngine::finalize() {
    // Calls still queued when the thread ends are reported as failed.
    base::DisposableInterface* work = nullptr;
    while (queue_.dequeue(work)) work->dispose();
}

bool ExecutionEngine::isSelf() const {
    Activity* act = owner_->getActivity();
    return act && act->isSelf();
}

}  // namespace RTT
