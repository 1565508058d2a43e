#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace tarnwick::tango {

// Device servers that recently left a call of their owner unanswered, by
// pair key (CONTEXT/SERVER in upper case). Calls to them fail at once until
// their window ends, so that a load of thousands of reads against a hung
// server does not wait for each one. Each access-component instance and each
// link keeps its own: a new instance (the next load of the window) contacts a
// server afresh, so a server that answers again is reached at once. Used from
// one thread only: the owner's.
class FailFastWindow {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    // `now` tells the time; tests pass a clock of their own.
    explicit FailFastWindow(Clock::duration length = kLength, Now now = &Clock::now)
        : m_length(length), m_now(now) {}

    static constexpr Clock::duration kLength = std::chrono::seconds(5);

    // Whether calls to `pair` fail at once now. A window that has ended is
    // forgotten.
    bool active(const std::string& pair);

    // Opens, or opens again from now, the window of `pair`.
    void open(const std::string& pair);

    Clock::duration length() const { return m_length; }

private:
    const Clock::duration m_length;
    const Now m_now;
    std::unordered_map<std::string, Clock::time_point> m_until;
};

} // namespace tarnwick::tango
