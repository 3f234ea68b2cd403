/*
 * Writers and readers meet on one counter: beginWrite makes it odd, endWrite even again, and a
 * reader keeps its copy only if the counter was even and unchanged around it. The values are
 * relaxed atomics, so the fences and the counter's acquire and release order them.
 */
#include "rtl/observer/SeqlockBlock.h"

#include <thread>

namespace v {
namespace rtl {

SeqlockBlock::SeqlockBlock(std::size_t size) : m_size(size), m_values(new std::atomic<double>[size]) {
    // The counter starts at 0, which is even, so a read before the first write succeeds and
    // returns these zeros.
    for (std::size_t i = 0; i < m_size; ++i) m_values[i].store(0.0, std::memory_order_relaxed);
}

void SeqlockBlock::beginWrite() {
    std::uint64_t s = m_sequence.load(std::memory_order_relaxed);
    for (;;) {
        if ((s & 1u) == 0 &&
            m_sequence.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        if (s & 1u) {
            // Another writer is inside: only configuring threads meet here.
            std::this_thread::yield();
            // An odd s skips the exchange that would refresh it, so without this reload the loop
            // would never end.
            s = m_sequence.load(std::memory_order_relaxed);
        }
    }
    // Value stores must not move above the odd counter.
    std::atomic_thread_fence(std::memory_order_release);
}

void SeqlockBlock::endWrite() {
    // Release makes the new values visible to a reader whose readBegin sees this even count.
    m_sequence.fetch_add(1, std::memory_order_release);
}

void SeqlockBlock::write(const double* values) {
    beginWrite();
    for (std::size_t i = 0; i < m_size; ++i) set(i, values[i]);
    endWrite();
}

bool SeqlockBlock::readValid(std::uint64_t begin) const {
    // Value loads must not move below the second counter load.
    std::atomic_thread_fence(std::memory_order_acquire);
    // With begin 4, a write during the copy leaves 5 or 6 here, so the copy is rejected.
    return (begin & 1u) == 0 && m_sequence.load(std::memory_order_relaxed) == begin;
}

bool SeqlockBlock::tryRead(double* values, std::uint64_t* version) const {
    const std::uint64_t begin = readBegin();
    if (begin & 1u) return false;
    for (std::size_t i = 0; i < m_size; ++i) values[i] = get(i);
    if (!readValid(begin)) return false;
    if (version != nullptr) *version = begin;
    return true;
}

std::uint64_t SeqlockBlock::read(double* values) const {
    std::uint64_t version = 0;
    while (!tryRead(values, &version)) std::this_thread::yield();
    return version;
}

}  // namespace rtl
}  // namespace v
