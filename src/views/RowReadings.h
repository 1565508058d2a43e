#pragma once

#include "window_parts/layout/Form1Controls.h"

#include <array>
#include <cstdint>

namespace tarnwick {

// What each selection row (six output ports, then five dedicated servers)
// showed when it was last set from a reading of its video server's current
// camera, and when: the configuration load and every refresh record here each
// row they set from a read. A switch compares a row's serial before and after
// it ran to know whether a reading newer than its own request came in
// meanwhile; such a reading is the server's word and stands.
class RowReadings {
public:
    static constexpr int kRows = kOutputPortRows + kDedicatedRows;

    // Row `rowIndex` (0-based) was set to show entry `shown` (-1: none) from
    // a reading of its server.
    void record(int rowIndex, int shown) {
        Reading& r = m_rows.at(std::size_t(rowIndex));
        r.serial = ++m_lastSerial;
        r.shown = shown;
    }
    // Grows with every reading of any row; 0 while the row was never read.
    std::uint64_t serial(int rowIndex) const { return m_rows.at(std::size_t(rowIndex)).serial; }
    // The entry the row's latest reading showed; -1 when none or never read.
    int shown(int rowIndex) const { return m_rows.at(std::size_t(rowIndex)).shown; }

private:
    struct Reading {
        std::uint64_t serial = 0;
        int shown = -1;
    };
    std::array<Reading, kRows> m_rows{};
    std::uint64_t m_lastSerial = 0;
};

} // namespace tarnwick
