#include "access/tango/FailFastWindow.h"

namespace tarnwick::tango {

bool FailFastWindow::active(const std::string& pair) {
    if (m_count.load(std::memory_order_acquire) == 0)
        return false;
    const std::lock_guard lock(m_mutex);
    const auto it = m_until.find(pair);
    if (it == m_until.end())
        return false;
    if (m_now() < it->second)
        return true;
    m_until.erase(it);
    m_count.fetch_sub(1, std::memory_order_release);
    return false;
}

void FailFastWindow::open(const std::string& pair) {
    const std::lock_guard lock(m_mutex);
    const auto [it, inserted] = m_until.insert_or_assign(pair, m_now() + m_length);
    if (inserted)
        m_count.fetch_add(1, std::memory_order_release);
}

FailFastWindow& failFastWindow() {
    // Never destroyed: link threads may still ask while the process ends.
    static auto* instance = new FailFastWindow(std::chrono::seconds(5));
    return *instance;
}

} // namespace tarnwick::tango
