#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/Bytes.h"

namespace pellix::throughput {

// A raw test datagram of `length` bytes: `lead` in ASCII, then zeros. Throws
// std::length_error when the length is negative or too short for the lead.
protocol::Bytes DatagramBytes(std::string_view lead, std::int32_t length);

// `count` copies of a datagram, one after another: a series for one send.
protocol::Bytes Repeated(const protocol::Bytes& datagram, std::size_t count);

}  // namespace pellix::throughput
