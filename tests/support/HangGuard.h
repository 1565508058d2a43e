#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::testing {

// Ends the whole test program when the guarded scope has not finished by its
// deadline, so that a blocked call becomes a failure instead of a stuck run.
// It measures nothing: give it room enough that only a real hang reaches it.
class HangGuard {
public:
    HangGuard(const char* what, std::chrono::seconds limit);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace tarnwick::testing
