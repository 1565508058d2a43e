/*
 * Records when each server last answered, and lets an owner fail calls to a silent one for a
 * while. The two halves meet in active(), which asks the shared log whether an answer has ended
 * the window early.
 */
#include "access/tango/FailFastWindow.h"

namespace tarnwick::tango {

void AnswerLog::note(const std::string& pair) {
    const auto now = m_now();
    const std::lock_guard lock(m_mutex);
    m_last.insert_or_assign(pair, now);
}

bool AnswerLog::answeredSince(const std::string& pair, FailFastClock::time_point since) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_last.find(pair);
    return it != m_last.end() && it->second >= since;
}

AnswerLog& processAnswers() {
    // Never destroyed: link threads may still note answers while the
    // process ends.
    static auto* log = new AnswerLog;
    return *log;
}

bool FailFastWindow::active(const std::string& pair) {
    if (m_windows.empty())
        return false;
    const auto it = m_windows.find(pair);
    if (it == m_windows.end())
        return false;
    // With the default 5 s, a window opened at 10 s ends at 15 s, or at 12 s if an answer is noted
    // then.
    if (m_now() < it->second.until && !m_answers.answeredSince(pair, it->second.opened))
        return true;
    m_windows.erase(it);
    return false;
}

void FailFastWindow::open(const std::string& pair) {
    const auto now = m_now();
    m_windows.insert_or_assign(pair, Window{now, now + m_length});
}

} // namespace tarnwick::tango
