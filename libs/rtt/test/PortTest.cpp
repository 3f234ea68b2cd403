#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "AllocCounter.h"
#include "rtt/TaskContext.h"

namespace {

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
    EXPECT_EQ(in.read(v), RTT::NoData);  // nothing written yet
    EXPECT_EQ(v, -1);
    out.write(1);
    out.write(2);
    out.write(3);
    EXPECT_EQ(in.read(v), RTT::NewData);
    EXPECT_EQ(v, 3);
    v = 0;
    EXPECT_EQ(in.read(v), RTT::OldData);
    EXPECT_EQ(v, 3);
    v = 0;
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
    EXPECT_FALSE(wrong.connectTo(port));
    RTT::ConnPolicy buffered;
    buffered.type = RTT::ConnPolicy::BUFFER;
    EXPECT_FALSE(in.connectTo(port, buffered));
    ASSERT_TRUE(in.connectTo(port, RTT::ConnPolicy()));

    Sample s;
    s.stamp = 7;
    robot_info.write(s);
    Sample got;
    EXPECT_EQ(in.read(got), RTT::NewData);
    EXPECT_EQ(got.stamp, 7);
}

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
    while (last < kSamples) {
        if (in.read(got) == RTT::NewData) {
            for (double d : got.values) torn |= d != static_cast<double>(got.stamp);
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
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 100; ++i) {
        s.stamp = i;
        out.write(s);
        in.read(got);
    }
    EXPECT_EQ(scope.count(), 0u);
}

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

}  // namespace
