// The simulator's faults on purpose and its bounds, without TANGO: a hang
// cannot be renewed past its cap, clearing faults frees every request they
// hold, log lines quote a bounded part of a value, and the fault commands
// are on by default only on a loopback address.
#include "simulator.h"
#include "latin1.h"
#include "topology_parser.h"

#include <gtest/gtest.h>

#include <future>

using namespace vidmux;
using namespace std::chrono_literals;

namespace {

class SimulatorFaults : public ::testing::Test {
protected:
    // Runs waitOnPurpose in a thread of its own; the future is ready once the
    // wait ended.
    std::future<void> waitInAnotherThread(int delayedReads) {
        return std::async(std::launch::async,
                          [this, delayedReads] { sim.waitOnPurpose(delayedReads); });
    }
    // Until the hang holds `count` requests (the Status line says so).
    bool holds(int count) {
        const std::string expected = "holding " + std::to_string(count) + " request";
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard lock(sim.mutex);
                if (sim.faultsLocked().find(expected) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    Simulator sim{ServerOptions{}, parseTopology("", "empty")};
};

TEST_F(SimulatorFaults, AHangCannotBeRenewedPastItsCap) {
    sim.hang(600s);
    const Clock::time_point cap = sim.hangStarted + 600s;
    EXPECT_EQ(sim.hangUntil, cap);
    std::this_thread::sleep_for(2ms);
    sim.hang(600s); // renewed: still ends at the cap of the hang in force
    EXPECT_EQ(sim.hangUntil, cap);
    sim.hang(1s); // shortened
    EXPECT_LT(sim.hangUntil, cap);
    sim.hang(0ms); // ended; the next hang counts from its own start
    EXPECT_LE(sim.hangUntil, Clock::now());
    sim.hang(600s);
    EXPECT_GT(sim.hangUntil, cap);
    sim.clearFaults();
}

TEST_F(SimulatorFaults, ClearingFaultsFreesTheRequestsTheyHold) {
    sim.hang(600s);
    std::future<void> read = waitInAnotherThread(1);
    std::future<void> write = waitInAnotherThread(0);
    ASSERT_TRUE(holds(2));
    sim.clearFaults();
    EXPECT_EQ(read.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(write.wait_for(60s), std::future_status::ready);

    // A read delay counts per read and ends when it is lowered or cleared.
    sim.setReadDelay(600s);
    EXPECT_TRUE(sim.mustWait(1));
    EXPECT_FALSE(sim.mustWait(0)) << "a write is not delayed";
    std::future<void> delayed = waitInAnotherThread(2);
    EXPECT_EQ(delayed.wait_for(20ms), std::future_status::timeout);
    sim.setReadDelay(0ms);
    EXPECT_EQ(delayed.wait_for(60s), std::future_status::ready);
}

TEST(SimulatorLog, QuotesABoundedPartOfAValue) {
    EXPECT_EQ(quotedForLog("C07"), "\"C07\"");
    EXPECT_EQ(quotedForLog("a\x1b\x85\"\xE9"), "\"a\\x1b\\x85\\\"\xC3\xA9\"");
    std::string escapedPrefix;
    for (size_t i = 0; i < kMaxQuotedBytes; ++i) {
        escapedPrefix += "\\x07";
    }
    EXPECT_EQ(quotedForLog(std::string(kMaxQuotedBytes, '\x07')), "\"" + escapedPrefix + "\"");
    EXPECT_EQ(quotedForLog(std::string(1 << 20, '\x07')),
              "\"" + escapedPrefix + "\"... (1048576 bytes)");
}

TEST(SimulatorHost, FaultCommandsAreOnByDefaultOnlyOnALoopbackAddress) {
    EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(isLoopbackHost("127.0.1.1"));
    EXPECT_TRUE(isLoopbackHost("localhost"));
    EXPECT_FALSE(isLoopbackHost("0.0.0.0")); // every interface
    EXPECT_FALSE(isLoopbackHost("192.0.2.10"));
    EXPECT_FALSE(isLoopbackHost("128.0.0.1"));
}

} // namespace
