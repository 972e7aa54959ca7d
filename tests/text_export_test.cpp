// RTF body-text escaping.
#include <gtest/gtest.h>

#include "text_export.hpp"

namespace korvane {
namespace {

TEST(EscapeRtf, Table) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Expected numbers are signed 16-bit: U+8000 gives 32768 - 65536 = -32768, U+FFFD gives 65533
    // - 65536 = -3, and U+1F600 splits into surrogates 0xD83D and 0xDE00, giving -10179 and -8704.
    const Case cases[] = {
        {"braces and backslash", "a{b}\\c", "a\\{b\\}\\\\c"},
        {"ASCII and controls pass", "x\ty\x01", "x\ty\x01"},
        {"latin", "é", "\\u233?"},
        {"em dash", "—", "\\u8212?"},
        {"U+7FFF stays positive", "\u7fff", "\\u32767?"},
        {"U+8000 wraps negative", "\u8000", "\\u-32768?"},
        {"replacement char", "\uFFFD", "\\u-3?"},
        {"beyond the BMP: surrogate pair", "😀", "\\u-10179?\\u-8704?"},
        {"invalid UTF-8 as U+FFFD", "\xff", "\\u-3?"},
    };
    for (const auto& c : cases) {
        // All cases share one test, so the trace names the failing case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_rtf(c.input), c.expected);
    }
}

}  // namespace
}  // namespace korvane
