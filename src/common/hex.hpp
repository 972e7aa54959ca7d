// Upper-case hexadecimal numbers for the texts shown to users ("0x2A",
// "0x0F"), written without locale or printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// `value` in upper-case hexadecimal, without a prefix, padded with leading
// zeros to at least `min_digits` digits: hex_upper(0x2A) is "2A",
// hex_upper(0xF, 2) is "0F".
[[nodiscard]] inline std::string hex_upper(std::uint64_t value, std::size_t min_digits = 1) {
    constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (out.size() < min_digits) out.insert(0, min_digits - out.size(), '0');
    return out;
}

}  // namespace korvane
