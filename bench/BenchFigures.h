#pragma once

// Small helpers shared by the two benchmark drivers: a stopwatch, the
// process's resident memory, and the one-line result both print.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (all threads), in milliseconds: what the
// client itself spends, as opposed to waiting for the device server.
inline double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
inline long statusKb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What one cold run of a driver measured. Reads are as counted by the
// simulator; -1 where a figure was not taken.
struct Figures {
    double loadMs = -1;
    double loadCpuMs = -1; // process CPU time spent in the load
    long loadReads = -1;
    double refreshMs = -1; // median of the run's refreshes
    double refreshCpuMs = -1;
    long refreshReads = -1; // per refresh; -1 when the refreshes disagreed
    double switchMs = -1;   // median, pauses excluded
    long switchReads = -1;  // per switch
    long hwmKb = -1;        // peak resident memory after the load
    long rssKb = -1;        // resident memory after the load
    int switchesConfirmed = 0;
    int switches = 0;
    // Refreshes the panel made of itself beside the timed ones: the change
    // monitor's, at its first delivery after an earlier run switched.
    int monitorRefreshes = 0;
};

// One line, JSON, on stdout: the script reads it.
inline void printFigures(const char* side, const Figures& f) {
    std::printf("{\"side\": \"%s\", \"load_ms\": %.3f, \"load_cpu_ms\": %.3f, "
                "\"load_reads\": %ld, \"refresh_ms\": %.3f, \"refresh_cpu_ms\": %.3f, "
                "\"refresh_reads\": %ld, \"switch_ms\": %.3f, "
                "\"switch_reads\": %ld, \"switches\": %d, \"switches_confirmed\": %d, "
                "\"hwm_kb\": %ld, \"rss_kb\": %ld, \"monitor_refreshes\": %d}\n",
                side, f.loadMs, f.loadCpuMs, f.loadReads, f.refreshMs, f.refreshCpuMs,
                f.refreshReads, f.switchMs, f.switchReads, f.switches, f.switchesConfirmed, f.hwmKb,
                f.rssKb, f.monitorRefreshes);
    std::fflush(stdout);
}

// The reads count of a sequence of repeated steps: the common count, or -1
// when the steps did not all make the same number of reads.
inline long commonCount(const std::vector<long>& counts) {
    if (counts.empty())
        return -1;
    for (long c : counts)
        if (c != counts.front())
            return -1;
    return counts.front();
}

} // namespace tarnwick::bench
