// Compound-file reading: parse any bytes, then fetch the streams the
// Publisher reader asks for and every top-level entry by name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/cfb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const korvane::Bytes bytes(data, size);
    auto cfb = korvane::cfb::Cfb::parse(bytes);
    if (!cfb) return 0;
    (void)cfb->stream({"Contents"});
    (void)cfb->stream({"Quill", "QuillSub", "CONTENTS"});
    (void)cfb->stream({"Escher", "EscherStm"});
    (void)cfb->stream({"Escher", "EscherDelayStm"});
    std::size_t asked = 0;
    for (const auto& entry : cfb->entries()) {
        if (++asked > 64) break;
        const std::string_view name = entry.name;
        (void)cfb->stream({name});
        (void)cfb->stream({name, name});
    }
    return 0;
}
