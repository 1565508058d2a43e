// Tarnwick multiplexer simulator: reading a topology from its TOML file, with
// every mistake reported at its line and column.
#pragma once

#include "topology.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vidmux {

// A topology file that cannot be used. what() reads "<source>:<line>:<col>: <reason>"
// (or "<source>: <reason>" when no position applies).
class TopologyError : public std::runtime_error {
public:
    TopologyError(std::string source, int line, int column, std::string reason);
    const std::string& source() const { return m_source; }
    int line() const { return m_line; }
    int column() const { return m_column; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_source;
    int m_line;
    int m_column;
    std::string m_reason;
};

// Parses and checks a topology; sourceName names the text in errors.
Topology parseTopology(std::string_view text, const std::string& sourceName);
// Reads and parses a topology file.
Topology loadTopology(const std::string& path);

} // namespace vidmux
