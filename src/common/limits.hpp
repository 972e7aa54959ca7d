// Every limit the engine applies to what a file declares, with its reason.
// A count read from a file is capped by one of these before it sizes anything.
// Modules add their limits here, grouped by module, each with a comment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::limits {

// The largest source file the recovery reads. Larger files are refused.
inline constexpr std::uint64_t max_source_bytes = 512ull * 1024 * 1024;

// Names the engine gives the files it writes.
// The longest name of one folder entry, in bytes: NAME_MAX of the Linux file
// systems. Export names and temporary names longer than this are shortened,
// or the file system would refuse them with "File name too long".
inline constexpr std::size_t max_file_name_bytes = 255;
// Temporary names tried beside one file ("{name}.partial-{pid}", then with
// "-2", "-3", ... appended) before the write gives up. Each taken name is left
// alone; only a folder crowded with such names reaches this.
inline constexpr std::size_t temporary_max_names = 1000;
// An export whose name is taken tries "{stem} (2).{ext}" up to this number
// before it fails with EEXIST.
inline constexpr int export_last_numbered_name = 1000;
// Temporary files open at once whose paths an interrupted run can still
// remove (file_io::remove_open_temporaries): a run holds its report's and one
// export's; the window may run a few runs side by side. One past this is
// written as usual but not removed on interruption.
inline constexpr std::size_t open_temporaries_max = 16;
// Symbolic links followed from the report path to tell whether it leads
// into /proc (as /dev/stdout does): Linux itself gives up on a path after 40
// links (ELOOP), so a longer chain cannot be written to either.
inline constexpr std::size_t report_max_link_hops = 40;

// cfb: the compound-file container.
// Sectors after the header; a larger count is refused as implausible (2 GiB of
// 512-byte sectors, far beyond the largest source file).
inline constexpr std::uint64_t cfb_max_sectors = 0x400000;
// Directory entries read; the 32-bit entry numbers of the format could name
// billions, real documents hold a few dozen.
inline constexpr std::size_t cfb_max_directory_entries = 65536;

// inflate: the DEFLATE decoder.
// What each block costs, at least, where decompression is budgeted (the
// picture budgets below): a block that produces nothing still costs its
// header and its code tables, so millions of empty blocks would decode for
// minutes within any budget counted in output alone. Real blocks produce
// about this much or more, and real documents hold a few hundred blocks in
// all; at this charge a 512 MiB budget stops after 16,384 blocks.
inline constexpr std::uint64_t inflate_min_block_charge = 32 * 1024;

// mspub/quill: the Quill text store.
// Chunk-directory blocks followed; each names the next, a visited set ends cycles.
inline constexpr std::size_t quill_max_directory_blocks = 64;
// Directory entries collected over the whole walk (real stores hold a dozen).
inline constexpr std::size_t quill_max_directory_entries = 4096;
// Font name records read from FNTS.
inline constexpr std::size_t quill_max_font_records = 4096;
// Story lengths read from STRS and story ids read from SYID.
inline constexpr std::size_t quill_max_stories = 100000;
inline constexpr std::size_t quill_max_story_ids = 100000;
// Character-format (TXBT) and paragraph-alignment (PLNT) records read.
inline constexpr std::size_t quill_max_txbt_records = 262144;
inline constexpr std::size_t quill_max_plnt_records = 262144;
// Declared counts reserve at most this much up front; tables grow as records
// are really read.
inline constexpr std::size_t quill_reserve_story_entries = 1024;
inline constexpr std::size_t quill_reserve_format_records = 4096;
// Runs kept over all stories of a document. Overlapping format records over
// many stories would otherwise multiply into billions of runs.
inline constexpr std::size_t quill_max_runs_per_document = 1048576;

// mspub/contents: the layout directory of the Contents stream.
// Trailer blocks read after the trailer offset.
inline constexpr std::size_t contents_max_trailer_blocks = 3;
// Directory entries kept from the trailer.
inline constexpr std::size_t contents_max_directory_entries = 65536;
// Blocks read by one walk of a page, document or frame chunk, and sub-blocks
// of one shape-id container.
inline constexpr std::size_t contents_max_chunk_blocks = 65536;
// UTF-16 units read from a page-name container; a page name is a short
// label, and longer data is cut here.
inline constexpr std::size_t contents_max_name_units = 256;
// Sub-blocks of one frame-rectangle container.
inline constexpr std::size_t contents_max_rect_blocks = 64;
// Shape ids stored over all pages: many directory entries naming one large
// page chunk would otherwise copy its ids once per entry.
inline constexpr std::size_t contents_max_total_shape_ids = 4194304;
// Blocks read by all page and frame chunk walks of one document together.
// Entries may name distinct offsets inside one large chunk, and each walk
// then reads up to 65,536 blocks: 65,536 entries would cost minutes. Real
// documents read a few thousand blocks.
inline constexpr std::uint64_t contents_max_total_chunk_blocks = 16777216;

// mspub/escher: the drawing stream.
// Positions examined by the top-level scan, which steps 2 bytes at a time
// through unrecognised data.
inline constexpr std::size_t escher_max_scan_positions = 65536;
// Container nesting: content that would be walked at this depth gives no
// shapes, so a hostile stream cannot recurse deeper.
inline constexpr std::size_t escher_max_depth = 16;
// A container stops collecting once its list holds more than this many shapes.
inline constexpr std::size_t escher_max_shapes_per_container = 65535;
// Blocks read by one search of a client record.
inline constexpr std::size_t escher_max_blocks_per_search = 64;
// Shapes kept from one drawing stream over all its drawings and groups. Every
// drawing is kept until one is chosen, so a stream of millions of empty shape
// records would otherwise hold gigabytes; real documents hold hundreds.
inline constexpr std::size_t escher_max_shapes_per_stream = 1048576;

// mspub/delay: the picture records of the delay stream.
// Pictures extracted from one stream; the walk stops there.
inline constexpr std::size_t delay_max_pictures = 4096;
// Output of one metafile's decompression when its header declares no usable size.
inline constexpr std::size_t delay_max_metafile_bytes = 64ull * 1024 * 1024;
// Decompressed picture bytes for a whole document: 4,096 metafiles of 64 MiB
// each would otherwise allow 256 GiB. Records past it are listed as undecoded.
// Attempts that fail after decoding (a wrong checksum, a damaged tail) are
// charged too, or a file of such records would decode for many minutes, and
// each DEFLATE block counts as at least inflate_min_block_charge bytes.
inline constexpr std::uint64_t delay_max_decompressed_bytes = 512ull * 1024 * 1024;
// Undecoded records listed one by one in the notes; the rest are counted.
inline constexpr std::size_t delay_max_listed_undecoded = 4096;
// Undecoded records kept for one stream; the walk stops there. Each keeps a
// label and a reason, so a stream of millions of empty 8-byte records would
// otherwise hold gigabytes; real documents hold a few dozen pictures.
inline constexpr std::size_t delay_max_undecoded_records = 65536;

// --- deflate ---
// The parser's hash chains hold positions as signed 32-bit values; larger
// inputs are written in the stored form without a parse.
inline constexpr std::size_t deflate_max_input_bytes = 2147483647;

// --- rasterimage ---
// The most filtered image data (rows with their filter bytes) a PNG with
// transparency is inflated to; larger pictures are refused, not decoded.
inline constexpr std::uint64_t rasterimage_max_decoded_bytes = 268435456;
// What all PNGs with transparency of one document may decode on their way
// into the PDF (each DEFLATE block counting at least
// inflate_min_block_charge). Each such picture is decoded, unfiltered, split
// and recompressed whole, at seconds per hundred MiB, and a 277 KB PNG can
// declare 256 MiB of one colour: a 512 MiB file could hold 1,900 of them.
// Pictures past it are not drawn, and are still exported as files.
inline constexpr std::uint64_t rasterimage_max_alpha_bytes_per_document = 512ull * 1024 * 1024;

// --- shell commands (gui/commands) ---
// A picture file the thumbnail command reads: larger files are left out.
inline constexpr std::uint64_t thumb_max_file_bytes = 64ull * 1024 * 1024;
// Pixels of a picture the thumbnail command decodes; checked from the header
// before decoding, since a 64 MiB PNG can declare a picture far larger than
// memory.
inline constexpr std::uint64_t thumb_max_pixels = 100000000;
// Bytes the snippet command reads: 4 per asked character (the longest UTF-8
// character), never more than this, so a huge maxChars cannot make the
// window read a huge file.
inline constexpr std::uint64_t snippet_max_read_bytes = 4ull * 1024 * 1024;

// layout: the positioned pages of the PDF export.

// Non-master pages laid out; a document listing more is laid out as this
// many pages (frames on later pages are not drawn).
inline constexpr std::size_t layout_max_pages = 4096;

// Text lines given to the PDF's text frames in all, in bytes. Frames that
// share a story take its lines in turn, so the frames hold no more than the
// stories do; this keeps the copies of a very long text bounded all the same.
// Frames past it get a notes-page line instead of their text (which the RTF,
// DOCX and plain text still carry whole).
inline constexpr std::uint64_t layout_max_text_frame_bytes = 64ull * 1024 * 1024;

// Frames of one story on one page put in reading order. Ordering them
// compares every pair, so a page holding more of one story's frames (far
// more than any article has columns) keeps them in the document's order.
inline constexpr std::size_t layout_max_reading_order_frames = 64;

// pdf: the layout PDF's writer.

// Comparisons of a label's line with another line of its page, over a whole
// document, while the writer checks that no label it draws crosses a word.
// Real pages need a few hundred; a hostile document with thousands of frames
// in one band of a page would need billions. Past it, the labels not yet
// decided are left out (their frames drawn as outlines), never drawn
// unchecked.
inline constexpr std::uint64_t pdf_max_label_line_checks = 16777216;

// The page size read from a document is believed only when each side lies
// from 1 point (12,700 EMU) to 14,400 points (182,880,000 EMU, 200 inches,
// the largest page PDF readers accept); otherwise it is unknown, as a zero
// or negative side is, and the pages are A4.
inline constexpr std::int32_t layout_min_page_side_emu = 12700;
inline constexpr std::int32_t layout_max_page_side_emu = 182880000;

}  // namespace korvane::limits
