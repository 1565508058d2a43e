// Tarnwick multiplexer simulator: what each attribute read answers and what
// each write does, over the topology and the router. No TANGO: the device
// server hands the values over; the caller holds the simulator's mutex.
#pragma once

#include "catalogue.h"
#include "routing.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vidmux {

struct AttributeValue {
    ValueType type = ValueType::Long;
    std::string text;   // for ValueType::Text: Latin-1 bytes
    int32_t number = 0; // for ValueType::Long
};

// The value of attribute `id` of device `index` (into the topology's cameras
// or servers; 0 for the multiplexer). `client` names the caller, whose own
// switch request the multiplexer's attributes show; `servedReads` is the
// counter ServedReads reports.
AttributeValue readAttribute(const Router& router, DeviceKind kind, size_t index, AttributeId id,
                             const std::string& client, uint64_t servedReads);

// Writes a multiplexer attribute for `client`. Returns the outcome of a
// Select write; Ignored for the other attributes. An id longer than
// kMaxIdBytes is refused with std::length_error and stores nothing, so what
// clients keep in the router stays bounded (kMaxIdBytes per id, at most
// Router::kMaxClients clients).
SelectOutcome writeAttribute(Router& router, AttributeId id, const std::string& client,
                             const AttributeValue& value, Clock::time_point now);

} // namespace vidmux
