#pragma once
// The store file of the name of station and IP suite set permanently over
// DCP, and the budget its writes share.
//
// Each write replaces the file whole and syncs it to the disk. A peer with
// no AR connected may set a new permanent value as often as the DCP answer
// budget lets it (a hundred times a second), and each sync can hold the
// receive thread that also serves the cyclic frames and the connection
// manager's datagrams for milliseconds. So the writes share their own
// budget: kWriteBurst at once, then one per kWriteRefillMs.
//
// | keep()             | what happens                                           |
// |--------------------|--------------------------------------------------------|
// | within the budget  | the file is written at once; a file that cannot be     |
// |                    | written is told (Failed) and keeps what it held        |
// | beyond it          | the values wait (Deferred, the latest replacing the    |
// |                    | earlier); the writer thread writes the latest once the |
// |                    | budget allows, retrying a failed write the same way    |
// | close()            | what still waits is written then, whatever the budget: |
// |                    | nothing a peer was told is lost across a normal stop   |
//
// The file: lines "name=<name of station>" and "ip=", "netmask=",
// "gateway=" with dotted addresses, each only when it was set permanently;
// none of them: no file. A write that would leave its text as it is does
// not touch it.
//
// Threads: keep() on one thread at a time (the wire's receive thread),
// tick() on the stack's periodic thread (it neither blocks on the disk nor
// allocates), the writer thread ("pnet_store") from open() to close(). One
// mutex guards the values and the budget, never held while the disk is
// written; a second one keeps the writes in order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pnio/Dcp.h"

namespace rc::control::pnet {

class StationStore {
public:
    static constexpr int kWriteBurst = 4;
    static constexpr std::uint32_t kWriteRefillMs = 1000;

    // What the file holds.
    struct Stored {
        bool hasName = false;
        char name[v::pnio::dcp::kMaxNameLength] = {};
        std::size_t nameLength = 0;
        bool hasIp = false;
        std::uint32_t ip = 0;
        std::uint32_t netmask = 0;
        std::uint32_t gateway = 0;
    };
    enum class Outcome { Written, Deferred, Failed };

    StationStore() = default;
    ~StationStore();
    StationStore(const StationStore&) = delete;
    StationStore& operator=(const StationStore&) = delete;

    // What the file at `path` validly holds (nothing for a missing file or
    // one too long to be ours); false when it cannot be read.
    static bool load(const std::string& path, Stored& out);

    // Writes go to `path` from now on, with `held` as what it holds; the
    // budget refills every `refillTicks` calls of tick(). Starts the writer.
    void open(const std::string& path, const Stored& held, std::uint64_t refillTicks);
    // The values to keep.
    Outcome keep(const Stored& stored);
    // Once a periodic tick.
    void tick();
    // Writes what waits and ends the writer; safe to call twice, and
    // without open().
    void close();

private:
    static bool save(const std::string& path, const Stored& stored);
    // Writes the latest values if they are not the file's yet; false when
    // that failed.
    bool flush();
    void writerLoop();

    std::string path_;
    std::thread writer_;
    std::mutex write_mutex_;  // held across a write, keeping them in order

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Stored latest_;
    std::uint64_t version_ = 0;  // counts the changes of latest_
    std::uint64_t saved_ = 0;    // the version the file holds
    int budget_ = kWriteBurst;
    std::uint64_t refill_ticks_ = 1;
    std::uint64_t tick_ = 0;
    std::uint64_t refill_at_ = 0;
    bool due_ = false;      // the writer may write what waits
    bool writing_ = false;  // keep() writes at once: nothing waits for the writer
    bool closing_ = false;
};

}  // namespace rc::control::pnet
