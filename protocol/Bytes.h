#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pellix::protocol {

using Bytes = std::vector<std::uint8_t>;
// std::nullopt means "no array at all", which the codec treats differently from an empty one.
using OptionalBytes = std::optional<Bytes>;

}  // namespace pellix::protocol
