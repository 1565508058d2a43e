#pragma once

#include <string>
#include <string_view>

// How the multiplexer's device server names its camera and video-server
// devices. The panel, the simulator and the benchmark client all address the
// same devices, so they share this one definition; it needs neither Qt nor
// TANGO, and each of them wraps it in the string type it uses.
namespace tarnwick::naming {

// Prefix and index, with "0" put in front once below 10 and once more below
// 100: Camera007, Camera042, Camera100, Camera1000.
std::string deviceName(std::string_view prefix, int index);

} // namespace tarnwick::naming
