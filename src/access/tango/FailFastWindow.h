#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnwick::tango {

// Device servers that recently left a call unanswered, by pair key
// (CONTEXT/SERVER in upper case). Calls to them fail at once until their
// window ends, so that a load of thousands of reads against a hung server
// does not wait for each one. Safe to use from any thread; asking about a
// pair costs one atomic load while no window is open.
class FailFastWindow {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    // `now` tells the time; tests pass a clock of their own.
    explicit FailFastWindow(Clock::duration length, Now now = &Clock::now)
        : m_length(length), m_now(now) {}

    // Whether calls to `pair` fail at once now. A window that has ended is
    // forgotten.
    bool active(const std::string& pair);

    // Opens, or opens again from now, the window of `pair`.
    void open(const std::string& pair);

    Clock::duration length() const { return m_length; }

private:
    const Clock::duration m_length;
    const Now m_now;
    std::mutex m_mutex;
    std::unordered_map<std::string, Clock::time_point> m_until;
    std::atomic<int> m_count{0};
};

// The window every instance and link of the process shares: 5 s.
FailFastWindow& failFastWindow();

} // namespace tarnwick::tango
