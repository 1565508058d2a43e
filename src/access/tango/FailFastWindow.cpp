#include "access/tango/FailFastWindow.h"

namespace tarnwick::tango {

bool FailFastWindow::active(const std::string& pair) {
    if (m_until.empty())
        return false;
    const auto it = m_until.find(pair);
    if (it == m_until.end())
        return false;
    if (m_now() < it->second)
        return true;
    m_until.erase(it);
    return false;
}

void FailFastWindow::open(const std::string& pair) {
    m_until.insert_or_assign(pair, m_now() + m_length);
}

} // namespace tarnwick::tango
