#pragma once
// A block of doubles handed between threads without a lock: a sequence
// counter that is odd while a write is under way, and the values stored as
// relaxed atomics, so a reader never sees a torn value and can tell whether
// its copy was taken across a write (then it tries again).
//
// Used by the online identifiers in two directions: the real-time cycle
// publishes its results for the info-record side, and configuring threads
// post requests that the real-time cycle picks up on its next step. Writers
// of one block exclude each other by spinning on the counter; a block that
// the real-time cycle writes must have no other writer, so that the cycle
// never waits. Readers never delay a writer.
//
// Ownership: storage is allocated once at construction; reading and writing
// allocate nothing.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace v {
namespace rtl {

class SeqlockBlock {
    static_assert(std::atomic<double>::is_always_lock_free, "the real-time side must not take a hidden lock");

public:
    explicit SeqlockBlock(std::size_t size);

    std::size_t size() const { return m_size; }

    // Writer side: beginWrite, any number of set calls, endWrite. Each
    // completed write advances the version by 2.
    void beginWrite();
    void set(std::size_t index, double value) { m_values[index].store(value, std::memory_order_relaxed); }
    void endWrite();
    // One whole write of size() values.
    void write(const double* values);

    // Version of the last completed write (0 before the first one); odd
    // while a write is under way.
    std::uint64_t version() const { return m_sequence.load(std::memory_order_acquire); }

    // Reader side for in-place use: take readBegin, read with get, then
    // readValid tells whether what was read belongs to one write. Values
    // read in between may be mixed and must only feed arithmetic.
    std::uint64_t readBegin() const { return m_sequence.load(std::memory_order_acquire); }
    double get(std::size_t index) const { return m_values[index].load(std::memory_order_relaxed); }
    bool readValid(std::uint64_t begin) const;

    // One attempt to copy all size() values; false when a write is under
    // way or happened meanwhile (values then unusable). On success the
    // version copied is stored when version is not null.
    bool tryRead(double* values, std::uint64_t* version = nullptr) const;
    // Tries until a consistent copy is made. Not for the real-time cycle
    // when another thread writes the block.
    std::uint64_t read(double* values) const;

private:
    std::size_t m_size;
    std::unique_ptr<std::atomic<double>[]> m_values;
    std::atomic<std::uint64_t> m_sequence{0};
};

}  // namespace rtl
}  // namespace v
