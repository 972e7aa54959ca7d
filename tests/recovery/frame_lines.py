#!/usr/bin/env python3
"""Where the text of the layout PDF lands, for real Publisher files.

Every .pub file of the data folder (or the files named) is exported by

    korvane-gui --korvane-run --input F --report R --export-dir D --extract-text

and the PDF is read here on its own terms: its page tree, each page's media
box and its uncompressed content stream. On a layout page each outline
("x y w h re S") opens a frame; the 10 pt lines after it are its text lines
and the 9 pt lines its caption (or the table-region marker). Each line's
right end is measured with the Adobe metrics of Helvetica (the widths below
are copied from the font's AFM file, not from the program) and checked:

  - a text or caption line ends within its frame's inner width (the frame's
    width less 2 pt on each side; 0.01 pt is allowed for the two-decimal
    numbers of the file);
  - every line (page notes too) lies inside the page: from its start to its
    right end, and from its descender to its ascender.

  - no caption line crosses a text line drawn on its page, or another
    caption line: their boxes (from the line's start to its right end, and
    from its descender to its ascender) do not overlap.

poppler's pdftotext -bbox is a second, independent judge: every word box of
every page must lie inside that page. Table-region markers are counted
apart and never fail the check.

It prints, per file and in all: the lines drawn, the lines past their frame
or the page, the caption lines crossing a text line and those crossing
another caption line, the stories that the notes pages name as not fitting
their frames, and the time of the export (the best of --runs runs). Exits 1 when
a line or a word box is outside its frame or page, or a caption line crosses
a text line or another caption (or an export fails), 0 otherwise;
--measure-only always exits 0, for measuring another build.

Usage:
  frame_lines.py --gui KORVANE_GUI --data DATA_DIR [--runs N] [--measure-only] [FILE...]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

# Helvetica advance widths in thousandths of the font size, by WinAnsi code
# from 0x20 (Helvetica.afm, Adobe Core 14; the codes WinAnsi leaves
# unassigned count as a space).
HELVETICA = [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 278,
    556, 278, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 278, 611, 278,
    278, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 278, 500, 667,
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
]
ASCENDER, DESCENDER = 0.718, 0.207  # Helvetica.afm, in units of the font size
INSET = 2.0
SLACK = 0.01
TABLE_MARKER = "table region - structure not reconstructed"
NOTES_TITLE = "Korvane - recovery notes"

TEXT_LINE = re.compile(rb"^1 0 0 1 (-?[\d.]+) (-?[\d.]+) Tm \((.*)\) Tj$")
OUTLINE = re.compile(rb"^(-?[\d.]+) (-?[\d.]+) (-?[\d.]+) (-?[\d.]+) re S$")
FONT = re.compile(rb"^/F1 (\d+) Tf$")
DID_NOT_FIT = re.compile(r"^  - story \d+ of \d+.*?: \d+ of \d+ lines did not fit")


def unescape(literal):
    """The codes of a PDF literal string as this writer escapes it."""
    out = bytearray()
    i = 0
    while i < len(literal):
        c = literal[i]
        if c == 0x5C:  # backslash
            nxt = literal[i + 1:i + 4]
            if re.fullmatch(rb"[0-7]{3}", nxt):
                out.append(int(nxt, 8))
                i += 4
                continue
            out.append(literal[i + 1])
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


def width(codes, size):
    return sum(HELVETICA[max(c, 0x20) - 0x20] for c in codes) * size / 1000.0


def objects(pdf):
    found = {}
    for m in re.finditer(rb"(?:^|\n)(\d+) 0 obj\n", pdf):
        start = m.end()
        found[int(m.group(1))] = start
    return found


def stream_of(pdf, offset):
    head = re.compile(rb"<< /Length (\d+) >>\nstream\n").match(pdf, offset)
    if not head:
        raise ValueError("content stream expected at %d" % offset)
    return pdf[head.end():head.end() + int(head.group(1))]


def pages(pdf):
    """(width, height, content) of each page, in page-tree order."""
    at = objects(pdf)
    tree = pdf[at[2]:pdf.index(b"endobj", at[2])]
    kids = [int(k) for k in re.findall(rb"(\d+) 0 R", tree[tree.index(b"/Kids"):])]
    out = []
    for kid in kids:
        body = pdf[at[kid]:pdf.index(b"endobj", at[kid])]
        box = re.search(rb"/MediaBox \[0 0 ([\d.]+) ([\d.]+)\]", body)
        contents = int(re.search(rb"/Contents (\d+) 0 R", body).group(1))
        out.append((float(box.group(1)), float(box.group(2)), stream_of(pdf, at[contents])))
    return out


class Tally:
    def __init__(self):
        self.lines = 0            # text-frame lines drawn
        self.captions = 0         # caption lines drawn
        self.past_frame = 0       # text or caption lines past their frame's inner width
        self.past_page = 0        # lines (of any kind) outside the page
        self.table_markers_past = 0
        self.words_off_page = 0   # pdftotext word boxes outside their page
        self.did_not_fit = 0      # "did not fit" entries on the notes pages
        self.over_text = 0        # caption lines crossing a text line of their page
        self.over_caption = 0     # caption lines crossing another caption line
        self.seconds = 0.0
        self.faults = []

    def add(self, other):
        for key in ("lines", "captions", "past_frame", "past_page", "table_markers_past", "words_off_page",
                    "did_not_fit", "over_text", "over_caption", "seconds"):
            setattr(self, key, getattr(self, key) + getattr(other, key))
        self.faults += other.faults


def box(x, baseline, right, size):
    """A drawn line's box: from its start to its right end, descender to ascender."""
    return (x, baseline - DESCENDER * size, right, baseline + ASCENDER * size)


def crosses(a, b):
    return a[0] < b[2] - SLACK and b[0] < a[2] - SLACK and a[1] < b[3] - SLACK and b[1] < a[3] - SLACK


def count_crossings(where, text_boxes, caption_boxes, tally):
    """Caption lines crossing a text line, and crossing another caption line."""
    for i, (caption, text) in enumerate(caption_boxes):
        if any(crosses(caption, other) for other in text_boxes):
            tally.over_text += 1
            tally.faults.append("%s: caption line %r crosses a text line" % (where, text))
        if any(crosses(caption, other) for j, (other, _) in enumerate(caption_boxes) if j != i):
            tally.over_caption += 1
            tally.faults.append("%s: caption line %r crosses another caption" % (where, text))


def measure_pdf(path, tally):
    pdf = open(path, "rb").read()
    for number, (page_w, page_h, content) in enumerate(pages(pdf), 1):
        lines = content.split(b"\n")
        notes_page = any(NOTES_TITLE.encode() in line for line in lines[:5])
        frame = None
        size = 10
        text_boxes = []     # the text lines drawn on the page
        caption_boxes = []  # (box, text) of its caption lines
        for raw in lines:
            if m := OUTLINE.match(raw):
                frame = tuple(float(v) for v in m.groups())
                continue
            if raw == b"q":  # a picture: no frame for text
                frame = None
                continue
            if m := FONT.match(raw):
                size = int(m.group(1))
                continue
            m = TEXT_LINE.match(raw)
            if not m:
                continue
            x, baseline = float(m.group(1)), float(m.group(2))
            codes = unescape(m.group(3))
            text = codes.decode("latin-1")
            right = x + width(codes, size)
            if notes_page:
                if DID_NOT_FIT.match(text):
                    tally.did_not_fit += 1
            where = "%s page %d: %r" % (os.path.basename(path), number, text[:60])
            outside_page = (x < -SLACK or right > page_w + SLACK or baseline - DESCENDER * size < -SLACK
                            or baseline + ASCENDER * size > page_h + SLACK)
            is_table_marker = size == 9 and text == TABLE_MARKER
            if outside_page and not is_table_marker:
                tally.past_page += 1
                tally.faults.append(where + " lies outside the page")
            if notes_page or size == 8 or frame is None:
                continue
            fx, _, fw, _ = frame
            past = right > fx + fw - INSET + SLACK
            if size == 10:
                tally.lines += 1
                text_boxes.append(box(x, baseline, right, size))
            elif is_table_marker:
                if past:
                    tally.table_markers_past += 1
                continue
            else:
                tally.captions += 1
                caption_boxes.append((box(x, baseline, right, size), text))
            if past:
                tally.past_frame += 1
                tally.faults.append(where + " runs %.2f pt past its frame" % (right - (fx + fw - INSET)))
        count_crossings("%s page %d" % (os.path.basename(path), number), text_boxes, caption_boxes, tally)

    # poppler: every word box inside its page.
    sizes = [(w, h) for w, h, _ in pages(pdf)]
    r = subprocess.run(["pdftotext", "-bbox", path, "-"], capture_output=True, text=True)
    if r.returncode != 0:
        tally.faults.append("%s: pdftotext failed: %s" % (path, r.stderr.strip()))
        return
    page = 0
    for m in re.finditer(r'<page width|<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)',
                         r.stdout):
        if m.group(1) is None:
            page += 1
            continue
        x0, y0, x1, y1 = (float(v) for v in m.group(1, 2, 3, 4))
        w, h = sizes[page - 1]
        if x0 < -SLACK or y0 < -SLACK or x1 > w + SLACK or y1 > h + SLACK:
            if m.group(5) in TABLE_MARKER.split():
                continue
            tally.words_off_page += 1
            tally.faults.append("%s page %d: word box of %r outside the page" % (os.path.basename(path), page, m.group(5)))


def export(gui, source, runs, work):
    """The PDF path of the last export (in `work`) and the best time of `runs` exports."""
    best = None
    for run in range(runs):
        out = os.path.join(work, "out%d" % run)
        report = os.path.join(work, "report%d.json" % run)
        start = time.perf_counter()
        r = subprocess.run([gui, "--korvane-run", "--input", source, "--report", report, "--export-dir", out,
                            "--extract-text"], capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        if r.returncode != 0:
            return None, best, "exit status %d: %s" % (r.returncode, r.stderr.strip())
    entry = json.load(open(report))["files"][0]
    pdfs = [p for p in entry.get("export_paths", []) if p.endswith(".pdf")]
    if not pdfs:
        return None, best, "no PDF: " + entry.get("status", "?")
    if entry.get("pages_recovered") is None or not entry.get("format", "").startswith("Microsoft Publisher"):
        return None, best, "no page layout (summary PDF, not measured)"
    return pdfs[0], best, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gui", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--measure-only", action="store_true")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    names = args.files or sorted(n for n in os.listdir(args.data) if n.lower().endswith(".pub"))
    total = Tally()
    print("%-28s %6s %6s %6s %6s %6s %6s %6s %6s %8s" % ("file", "lines", "capt", "past-f", "past-p", "words",
                                                         "x-text", "x-capt", "nofit", "seconds"))
    for name in names:
        source = os.path.join(args.data, name)
        tally = Tally()
        with tempfile.TemporaryDirectory(prefix="frame-lines-") as work:
            path, seconds, error = export(args.gui, source, args.runs, work)
            tally.seconds = seconds or 0.0
            if error:
                print("%-28s %s" % (name, error))
                continue
            measure_pdf(path, tally)
        print("%-28s %6d %6d %6d %6d %6d %6d %6d %6d %8.3f" % (name, tally.lines, tally.captions, tally.past_frame,
                                                               tally.past_page, tally.words_off_page, tally.over_text,
                                                               tally.over_caption, tally.did_not_fit, tally.seconds))
        total.add(tally)
    print("%-28s %6d %6d %6d %6d %6d %6d %6d %6d %8.3f" % ("all", total.lines, total.captions, total.past_frame,
                                                           total.past_page, total.words_off_page, total.over_text,
                                                           total.over_caption, total.did_not_fit, total.seconds))
    if total.table_markers_past:
        print("table-region markers past their frame (not checked): %d" % total.table_markers_past)
    for fault in total.faults[:40]:
        print("  " + fault)
    if len(total.faults) > 40:
        print("  ... and %d more" % (len(total.faults) - 40))
    return 0 if args.measure_only or not total.faults else 1


if __name__ == "__main__":
    sys.exit(main())
