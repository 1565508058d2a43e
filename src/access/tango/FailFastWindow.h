#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarnwick::tango {

using FailFastClock = std::chrono::steady_clock;
using FailFastNow = FailFastClock::time_point (*)();

// When each device server (by pair key, CONTEXT/SERVER in upper case) last
// answered a call of this process, any instance's or link's. Safe to use
// from any thread.
class AnswerLog {
public:
    explicit AnswerLog(FailFastNow now = &FailFastClock::now) : m_now(now) {}

    // A call to `pair` has just been answered.
    void note(const std::string& pair);
    // Whether `pair` answered a call at or after `since`.
    bool answeredSince(const std::string& pair, FailFastClock::time_point since) const;

private:
    const FailFastNow m_now;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, FailFastClock::time_point> m_last;
};

// The log every instance and link of the process writes to.
AnswerLog& processAnswers();

// Device servers that recently left a call of their owner unanswered, by
// pair key. Calls to them fail at once until their window ends, so that a
// load of thousands of reads against a hung server does not wait for each
// one. Each access-component instance keeps its own, so a new instance (the
// next load of the window) contacts a server afresh; and a window ends early
// once the server has answered any call of the process since it opened (the
// change monitor's link polls on), so a server that answers again is reached
// at once. Used from the owner's thread only.
class FailFastWindow {
public:
    using Clock = FailFastClock;

    static constexpr Clock::duration kLength = std::chrono::seconds(5);

    // `now` tells the time and `answers` who answered; tests pass their own.
    explicit FailFastWindow(Clock::duration length = kLength, FailFastNow now = &Clock::now,
                            const AnswerLog& answers = processAnswers())
        : m_length(length), m_now(now), m_answers(answers) {}

    // Whether calls to `pair` fail at once now. A window that has ended is
    // forgotten.
    bool active(const std::string& pair);

    // Opens, or opens again from now, the window of `pair`.
    void open(const std::string& pair);

    Clock::duration length() const { return m_length; }

private:
    struct Window {
        Clock::time_point opened;
        Clock::time_point until;
    };
    const Clock::duration m_length;
    const FailFastNow m_now;
    const AnswerLog& m_answers;
    std::unordered_map<std::string, Window> m_windows;
};

} // namespace tarnwick::tango
