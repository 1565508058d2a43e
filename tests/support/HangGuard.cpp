/*
 * A thread of its own waits on a condition variable until the destructor sets the flag, or ends
 * the process once the limit has passed.
 */
#include "HangGuard.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick::testing {

HangGuard::HangGuard(const char* what, std::chrono::seconds limit)
    : m_thread([this, what, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
              std::fprintf(stderr, "HANG: %s did not end within %lld s\n", what,
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              // _Exit runs no destructors or exit handlers, which could themselves block on
              // whatever hangs.
              std::_Exit(1);
          }
      }) {}

HangGuard::~HangGuard() {
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
}

} // namespace tarnwick::testing
