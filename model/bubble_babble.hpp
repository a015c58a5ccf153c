// The Bubble Babble binary encoding: pronounceable five-letter groups joined
// by '-', beginning and ending with 'x'.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnel {

std::string BubbleBabbleEncode(std::span<const std::uint8_t> data);

}  // namespace varnel
