/*
 * Builds a compound file from up to three streams: a Contents stream with marker 0x2C, a Quill
 * store holding `text` as one story whose length is its UTF-16 unit count, and an Escher delay
 * stream only when pictures are asked for.
 */
#include "support/publisher_file.hpp"

#include "support/cfb_builder.hpp"
#include "support/contents_builder.hpp"
#include "support/escher_builder.hpp"
#include "support/quill_builder.hpp"

namespace korvane::test {

ByteVec small_publisher_file(const std::u16string& text, std::size_t picture_count, std::size_t picture_len) {
    CfbBuilder b;
    b.add_stream("Contents", ContentsBuilder(0x2C).build());
    b.add_stream("Quill/QuillSub/CONTENTS",
                 QuillBuilder().text(text).story_lengths({static_cast<std::uint32_t>(text.size())}).build());
    // With a count of zero no Escher stream is added at all. Otherwise each picture is an
    // identical blip appended back to back.
    if (picture_count > 0) {
        ByteVec pictures;
        // 0xF01E with instance 0x6E0: a PNG blip with a 17-byte header.
        for (std::size_t i = 0; i < picture_count; ++i)
            escher::append(pictures, escher::raster_blip(0xF01E, 0x6E0, 17, escher::fake_png(picture_len)));
        b.add_stream("Escher/EscherDelayStm", pictures);
    }
    return b.build();
}

}  // namespace korvane::test
