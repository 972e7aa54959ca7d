#include "support/pub_builder.hpp"

#include "support/cfb_builder.hpp"
#include "support/contents_builder.hpp"
#include "support/escher_builder.hpp"
#include "support/quill_builder.hpp"

namespace korvane::test {

std::vector<std::uint8_t> picture_document(const std::vector<std::uint8_t>& delay_stream) {
    constexpr std::int32_t inch = 914400;
    ContentsBuilder contents(0x2C);
    const auto master = contents.add_chunk(page_blocks({}, "Master", 3));
    const auto page = contents.add_chunk(page_blocks({1, 2}, "One"));
    contents.entry(0x43, master, 1).entry(0x43, page, 2);
    contents.entry(0x44, contents.add_chunk(document_blocks(7560000, 10692000)));  // A4

    // Client anchors have their origin at the page centre.
    escher::ShapeSpec picture;
    picture.client_anchor = escher::Rect32{-inch, -inch / 2, inch, inch / 2};
    picture.picture_id = 1;
    picture.client_data_id = 2;  // the page's second shape id
    const auto drawings = escher::concat({escher::drawing_group({escher::record(0xF00B, 0, {})}),
                                          escher::drawing({escher::shape(picture)})});

    CfbBuilder b;
    b.add_stream("Contents", contents.build());
    b.add_stream("Quill/QuillSub/CONTENTS", QuillBuilder().text(u"Hello").story_lengths({5}).build());
    b.add_stream("Escher/EscherStm", drawings);
    b.add_stream("Escher/EscherDelayStm", delay_stream);
    return b.build();
}

}  // namespace korvane::test
