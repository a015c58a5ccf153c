// The loaded text as Load offers it to each of the component's own readers:
// one read-only view of the bytes, never a copy per reader.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ssh/reader.hpp"

namespace varnel {

struct KeyText {
    std::span<const std::uint8_t> bytes;
    // A text given in place of a file name counts as ended by a line end, so
    // its last line is a line even without an LF. In a file a last line
    // without its LF is no line: the readers of line formats refuse a file
    // whose END line is cut off.
    bool ends_with_line_end = false;

    ByteReader Reader() const noexcept { return ByteReader(bytes); }
    // The next line of `in` (a reader over these bytes), under the rule
    // above.
    bool ReadLine(ByteReader& in, std::string_view& line) const noexcept {
        return in.ReadLine(line, ends_with_line_end);
    }
};

}  // namespace varnel
