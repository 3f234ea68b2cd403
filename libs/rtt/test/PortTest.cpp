/*
 * Checks how a sample travels from an OutputPort to the InputPorts connected to it: a reader gets
 * the newest sample rather than a queue, and the returned status tells whether it has taken that
 * sample before. Two tests run real threads and look for torn or backward samples, which they can
 * detect because the writer fills a Sample's array with its own stamp. Watched gets the same
 * overlap on one thread by running the writer from inside a copy. A random test compares the ports
 * with a small model, and others count copies and allocations.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "rtt/TaskContext.h"

namespace {

// Far too large to be copied in one atomic step, so a copy that overlaps a write would show values
// from two stamps.
struct Sample {
    std::array<double, 64> values{};
    long stamp = 0;
};

TEST(PortTest, InputHoldsOnlyTheLatestValue) {
    RTT::OutputPort<int> out("Robot_Info");
    RTT::InputPort<int> in("Robot_Info");
    int v = -1;
    EXPECT_EQ(in.read(v), RTT::NoData);  // not connected
    ASSERT_TRUE(in.connectTo(&out));
    // A connection alone brings no value, and NoData leaves the caller's variable as it was; the
    // -1 checked next shows that for both reads so far.
    EXPECT_EQ(in.read(v), RTT::NoData);  // nothing written yet
    EXPECT_EQ(v, -1);
    out.write(1);
    out.write(2);
    out.write(3);
    EXPECT_EQ(in.read(v), RTT::NewData);
    EXPECT_EQ(v, 3);
    v = 0;
    // Reading again reports OldData but still copies the sample by default, so v goes from 0 back
    // to 3.
    EXPECT_EQ(in.read(v), RTT::OldData);
    EXPECT_EQ(v, 3);
    v = 0;
    // With false as second argument an old sample is reported but not copied, so v stays 0.
    EXPECT_EQ(in.read(v, false), RTT::OldData);
    EXPECT_EQ(v, 0);
    out.write(4);
    EXPECT_EQ(in.read(v), RTT::NewData);
    EXPECT_EQ(v, 4);
    int last = 0;
    EXPECT_TRUE(out.getLastWrittenValue(last));
    EXPECT_EQ(last, 4);
}

TEST(PortTest, PortsConnectByNameThroughPeersAndOnlyForTheSameType) {
    RTT::TaskContext cycle("RtCycle");
    RTT::TaskContext reader("info_reader");
    RTT::OutputPort<Sample> robot_info("Robot_Info");
    cycle.ports()->addPort(robot_info).doc("robot_info output");
    RTT::connectPeers(&cycle, &reader);

    RTT::InputPort<Sample> in("Robot_Info");
    RTT::InputPort<int> wrong("Robot_Info");
    auto* port = reader.getPeer("RtCycle")->ports()->getPort("Robot_Info");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->getDescription(), "robot_info output");
    // The port found by name does not carry its sample type in its static type, so this call
    // compiles and the mismatch has to be refused at run time.
    EXPECT_FALSE(wrong.connectTo(port));
    RTT::ConnPolicy buffered;
    buffered.type = RTT::ConnPolicy::BUFFER;
    // A refused policy must leave the input port usable, since the same port connects with the
    // default policy next.
    EXPECT_FALSE(in.connectTo(port, buffered));
    ASSERT_TRUE(in.connectTo(port, RTT::ConnPolicy()));

    Sample s;
    s.stamp = 7;
    robot_info.write(s);
    Sample got;
    EXPECT_EQ(in.read(got), RTT::NewData);
    EXPECT_EQ(got.stamp, 7);
}

// The connection is made from the output's side here. The writer never waits for the reader, so
// samples may be skipped; what counts is that the ones taken are whole and in order.
TEST(PortTest, ConcurrentWriterAndReaderSeeConsistentIncreasingSamples) {
    RTT::OutputPort<Sample> out("out");
    RTT::InputPort<Sample> in("in");
    ASSERT_TRUE(out.connectTo(&in, RTT::ConnPolicy()));
    constexpr long kSamples = 200000;
    std::thread writer([&] {
        Sample s;
        for (long i = 1; i <= kSamples; ++i) {
            s.stamp = i;
            s.values.fill(static_cast<double>(i));
            out.write(s);
        }
    });
    long last = 0;
    bool torn = false, backwards = false;
    Sample got;
    // Ends even when samples are skipped: nothing overwrites the final one, so it stays there as
    // NewData until this loop takes it.
    while (last < kSamples) {
        if (in.read(got) == RTT::NewData) {
            for (double d : got.values) torn |= d != static_cast<double>(got.stamp);
            // Equality counts as an error too, because NewData for a stamp already taken would
            // mean one sample was delivered as new twice.
            backwards |= got.stamp <= last;
            last = got.stamp;
        }
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
}

TEST(PortTest, WriteAndReadDoNotAllocate) {
    RTT::OutputPort<Sample> out("out");
    RTT::InputPort<Sample> in("in");
    ASSERT_TRUE(in.connectTo(&out));
    Sample s, got;
    // Opened after the ports are built and connected, so that only the writes and reads are
    // counted and set-up may allocate.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) {
        s.stamp = i;
        out.write(s);
        in.read(got);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// The output port dies before the first read, so the unread sample must live in something the
// reader keeps alive. It still arrives as NewData.
TEST(PortTest, ReaderOutlivingItsWriterKeepsTheLastSample) {
    RTT::InputPort<int> in("in");
    {
        RTT::OutputPort<int> out("out");
        ASSERT_TRUE(in.connectTo(&out));
        out.write(5);
    }
    int v = 0;
    EXPECT_EQ(in.read(v), RTT::NewData);
    EXPECT_EQ(v, 5);
}

// A sample that counts its copies and can run a hook halfway through one,
// to act as a writer that runs while a reader copies.
struct Watched {
    // Static, hence shared by all Watched objects and tests: a test sets copies to zero before it
    // counts.
    static inline int copies = 0;
    static inline std::function<void()> midCopy;
    long head = 0;
    long tail = 0;
    Watched() = default;
    explicit Watched(long v) : head(v), tail(v) {}
    // Goes through the assignment so that construction by copy is counted and can run the hook as
    // well. As the copy operations are declared, there are no implicit moves, and moving a Watched
    // counts as a copy.
    Watched(const Watched& o) { *this = o; }
    Watched& operator=(const Watched& o) {
        ++copies;
        head = o.head;
        if (midCopy) {
            std::function<void()> hook;
            // The hook is taken out of midCopy before it runs. It writes samples itself, and those
            // copies would otherwise start the hook again without end; it also makes each hook
            // fire once.
            hook.swap(midCopy);
            hook();
        }
        tail = o.tail;
        return *this;
    }
};

// Random writes, reads, connects and disconnects against a model of what
// each reader must see: NewData with the newest sample exactly when one was
// written since its last take, else the sample it took last; the last value
// is always the newest written.
TEST(PortTest, EveryReaderAndTheLastValueFollowTheNewestSampleUnderAnyInterleaving) {
    struct Reader {
        std::unique_ptr<RTT::InputPort<long>> port;
        long taken = 0;    // 0: nothing taken yet
        long offered = 0;  // newest written since connecting, 0: none
    };
    for (unsigned seed : {1u, 7u, 42u, 1234u}) {
        SCOPED_TRACE(seed);
        std::uint32_t rng = seed;
        // Gives a repeatable number from 0 to n - 1, so a failing seed can be run again; n must
        // not be zero. The low 8 bits are dropped because in a generator modulo 2^32 they repeat
        // after short periods.
        auto next = [&rng](std::uint32_t n) {
            rng = rng * 1664525u + 1013904223u;
            return (rng >> 8) % n;
        };
        RTT::OutputPort<long> out("out");
        std::vector<Reader> readers;
        long written = 0;
        for (int step = 0; step < 4000; ++step) {
            // Of ten values, 0 to 3 write, 4 to 7 read, 8 checks the last value and 9 connects a
            // reader, or disconnects one when the list is full. While there are no readers, 4 to 7
            // connect one too.
            const std::uint32_t op = next(10);
            if (op < 4) {
                ++written;
                out.write(written);
                for (Reader& r : readers)
                    if (r.port) r.offered = written;
            } else if (op < 8 && !readers.empty()) {
                Reader& r = readers[next(static_cast<std::uint32_t>(readers.size()))];
                // A disconnected reader keeps its place in the list with an empty port, so the
                // list never shrinks and a pick can hit such a place.
                if (!r.port) continue;
                long v = -1;
                const bool copyOld = next(2) == 0;
                const RTT::FlowStatus st = r.port->read(v, copyOld);
                // Written values start at 1 and never repeat, so a difference means an untaken
                // sample. If 4 was taken and 5 and 6 were written since, offered is 6 and the read
                // must give NewData with 6. A reader that connected after the last write has 0 in
                // both and must get NoData.
                if (r.offered != r.taken) {
                    ASSERT_EQ(st, RTT::NewData);
                    ASSERT_EQ(v, r.offered);
                    r.taken = r.offered;
                } else if (r.taken == 0) {
                    ASSERT_EQ(st, RTT::NoData);
                } else {
                    ASSERT_EQ(st, RTT::OldData);
                    ASSERT_EQ(v, copyOld ? r.taken : -1);
                }
            } else if (op == 8) {
                long last = -1;
                ASSERT_EQ(out.getLastWrittenValue(last), written > 0);
                if (written > 0) {
                    ASSERT_EQ(last, written);
                }
            } else if (readers.size() < RTT::OutputPort<long>::kMaxConnections) {
                Reader r;
                r.port = std::make_unique<RTT::InputPort<long>>("in");
                ASSERT_TRUE(r.port->connectTo(&out));
                readers.push_back(std::move(r));
            } else {
                readers[next(static_cast<std::uint32_t>(readers.size()))].port.reset();
            }
        }
    }
}

TEST(PortTest, ASampleIsCopiedOnceHoweverManyReadersAndNotAtAllWithoutOne) {
    // With false as second argument and no reader connected, a write has nobody to keep the sample
    // for and must not copy it.
    RTT::OutputPort<Watched> lone("lone", false);
    Watched::copies = 0;
    lone.write(Watched(1));
    EXPECT_EQ(Watched::copies, 0);

    RTT::OutputPort<Watched> out("out");
    RTT::InputPort<Watched> in[3] = {RTT::InputPort<Watched>("a"), RTT::InputPort<Watched>("b"),
                                     RTT::InputPort<Watched>("c")};
    for (auto& i : in) ASSERT_TRUE(i.connectTo(&out));
    for (long v = 1; v <= 10; ++v) {
        // Set back for each write, so the check below means one copy per write shared by three
        // readers, not one on average.
        Watched::copies = 0;
        out.write(Watched(v));
        EXPECT_EQ(Watched::copies, 1);
    }
    Watched got, last;
    for (auto& i : in) {
        ASSERT_EQ(i.read(got), RTT::NewData);
        EXPECT_EQ(got.head, 10);
    }
    ASSERT_TRUE(out.getLastWrittenValue(last));
    EXPECT_EQ(last.tail, 10);
}

// The writer runs (many ticks) while a reader is halfway through copying,
// and while the last value is being read: the slots they copy from are
// never written meanwhile, so both halves come from one sample.
TEST(PortTest, TheWriterNeverReusesASlotWhileAReaderCopiesFromIt) {
    RTT::OutputPort<Watched> out("out");
    RTT::InputPort<Watched> in("in"), other("other");
    ASSERT_TRUE(in.connectTo(&out));
    ASSERT_TRUE(other.connectTo(&out));
    long v = 0;
    // Forty writes in a row give the port ample chance to come back to a slot that is still being
    // read.
    auto writeMany = [&] {
        for (int i = 0; i < 40; ++i) out.write(Watched(++v));
    };
    writeMany();
    Watched got;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const long taken = v;
        // In the first round the read starts copying sample 40, the hook writes 41 to 80 after the
        // head is copied, and the tail must still be 40.
        Watched::midCopy = writeMany;  // a new sample taken
        ASSERT_EQ(in.read(got), RTT::NewData);
        EXPECT_EQ(got.head, taken);
        EXPECT_EQ(got.tail, taken);

        ASSERT_EQ(in.read(got), RTT::NewData);  // what the writer wrote meanwhile
        Watched::midCopy = writeMany;           // the taken sample copied again
        ASSERT_EQ(in.read(got, true), RTT::OldData);
        EXPECT_EQ(got.head, got.tail);
        // The first hook wrote 40 samples and the read before this one took the last of them, so
        // the old sample is taken + 40, although 40 newer ones were written during this copy.
        EXPECT_EQ(got.head, taken + 40);

        const long newest = v;
        Watched::midCopy = writeMany;
        ASSERT_TRUE(out.getLastWrittenValue(got));
        EXPECT_EQ(got.head, newest);
        EXPECT_EQ(got.tail, newest);
    }
    // The hook refers to local variables of this test, so none may stay behind in the static
    // member.
    Watched::midCopy = nullptr;
    // This reader took nothing during all the rounds and still gets just the newest sample, whole.
    ASSERT_EQ(other.read(got), RTT::NewData);
    EXPECT_EQ(got.head, v);
    EXPECT_EQ(got.tail, v);
}

TEST(PortTest, ConcurrentReadersAndTheLastValueSeeWholeIncreasingSamples) {
    RTT::OutputPort<Sample> out("out");
    RTT::InputPort<Sample> in[2] = {RTT::InputPort<Sample>("a"), RTT::InputPort<Sample>("b")};
    for (auto& i : in) ASSERT_TRUE(i.connectTo(&out));
    constexpr long kSamples = 100000;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, backwards{0};
    auto check = [&](const Sample& got, long& last) {
        for (double d : got.values)
            if (d != static_cast<double>(got.stamp)) ++torn;
        // Only a smaller stamp is an error here, since getLastWrittenValue may return the same
        // sample many times between two writes.
        if (got.stamp < last) ++backwards;
        last = got.stamp;
    };
    std::vector<std::thread> threads;
    for (auto& i : in)
        threads.emplace_back([&, port = &i] {
            Sample got;
            long last = 0;
            while (!done.load())
                if (port->read(got) == RTT::NewData) check(got, last);
        });
    threads.emplace_back([&] {
        Sample got;
        long last = 0;
        while (!done.load())
            if (out.getLastWrittenValue(got)) check(got, last);
    });
    Sample s;
    for (long i = 1; i <= kSamples; ++i) {
        s.stamp = i;
        s.values.fill(static_cast<double>(i));
        out.write(s);
    }
    // Set only after the last write, so the readers run against the writer the whole time. They
    // may stop without taking the last sample, which is why it is checked separately below.
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    Sample last;
    ASSERT_TRUE(out.getLastWrittenValue(last));
    EXPECT_EQ(last.stamp, kSamples);
}

}  // namespace
