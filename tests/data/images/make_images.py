#!/usr/bin/python3
"""Writes the picture fixtures of the PDF picture-embedding tests.

Run once with Debian's python3 (python3-pil) from this folder; the files are
committed, so tests do not depend on this script. PIL writes what it can;
bit depths and layouts it cannot write (2- and 4-bit grey, 16-bit colour,
16-bit alpha, Adam7 interlacing) come from the small PNG writer below. Every
PNG is then checked with pngcheck.
"""
import os
import struct
import subprocess
import zlib

from PIL import Image

W, H = 24, 16


def pixel(x, y):
    """A smooth colour field with a few hard edges, like a small photograph."""
    r = (x * 10 + y * 3) % 256
    g = (y * 15 + (x // 4) * 20) % 256
    b = 200 if (x // 6 + y // 4) % 2 else 40
    return r, g, b


def alpha(x, y):
    return (x * 11 + y * 7) % 256 if y > 2 else (0 if x < 12 else 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    """Packs one row of sample values at 1, 2, 4, 8 or 16 bits."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def write_png(name, width, height, colour_type, depth, sample_fn, interlaced=False):
    """sample_fn(x, y) gives the samples of one pixel, already at `depth`."""
    def rows(xs, ys):
        raw = bytearray()
        for y in ys:
            samples = []
            for x in xs:
                samples.extend(sample_fn(x, y))
            raw.append(0)  # filter type 0
            raw.extend(pack_row(samples, depth))
        return raw

    if interlaced:
        raw = bytearray()
        # Adam7 passes: (x start, y start, x step, y step).
        for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]:
            xs, ys = list(range(x0, width, dx)), list(range(y0, height, dy))
            if xs and ys:
                raw.extend(rows(xs, ys))
    else:
        raw = rows(range(width), range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(name, "wb") as f:
        f.write(data)


def grey(x, y):
    r, g, b = pixel(x, y)
    return (r * 299 + g * 587 + b * 114) // 1000


def main():
    # Grey at every depth the format allows.
    Image.frombytes("1", (W, H), bytes(pack_row([1 if grey(x, y) > 127 else 0 for y in range(H) for x in range(W)], 1))).save("grey1.png")
    write_png("grey2.png", W, H, 0, 2, lambda x, y: [grey(x, y) >> 6])
    write_png("grey4.png", W, H, 0, 4, lambda x, y: [grey(x, y) >> 4])
    Image.frombytes("L", (W, H), bytes(grey(x, y) for y in range(H) for x in range(W))).save("grey8.png")
    write_png("grey16.png", W, H, 0, 16, lambda x, y: [grey(x, y) * 257 + (x & 1)])
    # RGB at 8 and 16 bits, and with a transparent colour key (drawn opaque).
    rgb = Image.frombytes("RGB", (W, H), bytes(c for y in range(H) for x in range(W) for c in pixel(x, y)))
    rgb.save("rgb8.png")
    rgb.save("rgb8_trns.png", transparency=pixel(0, 0))
    # Samples stop short of 65535: poppler's pdfimages, the judge of the PDF
    # tests, turns 65535 into 0 when it writes 8-bit copies.
    write_png("rgb16.png", W, H, 2, 16, lambda x, y: [min(c, 254) * 257 + (x & 1) for c in pixel(x, y)])
    # Transparency: grey with alpha and RGBA at 8 bits (decoded and re-encoded)
    # and at 16 bits (refused).
    Image.frombytes("LA", (W, H), bytes(v for y in range(H) for x in range(W) for v in (grey(x, y), alpha(x, y)))).save("grey_alpha8.png")
    Image.frombytes("RGBA", (W, H), bytes(v for y in range(H) for x in range(W) for v in pixel(x, y) + (alpha(x, y),))).save("rgba8.png")
    write_png("rgba16.png", W, H, 6, 16, lambda x, y: [c * 257 for c in pixel(x, y)] + [alpha(x, y) * 257])
    write_png("grey_alpha16.png", W, H, 4, 16, lambda x, y: [grey(x, y) * 257, alpha(x, y) * 257])
    # Palette, and an interlaced RGB picture.
    rgb.convert("P", palette=Image.ADAPTIVE, colors=16).save("palette.png")
    # GIF, which Publisher keeps in its PNG picture records.
    rgb.convert("P", palette=Image.ADAPTIVE, colors=16).save("palette.gif")
    write_png("interlaced.png", W, H, 2, 8, lambda x, y: list(pixel(x, y)), interlaced=True)

    # JPEG: baseline, progressive, grey, CMYK, and 12-bit precision (PIL
    # writes 8-bit only, so the start-of-frame precision byte is patched).
    rgb.save("baseline.jpg", quality=90)
    rgb.save("progressive.jpg", quality=90, progressive=True)
    rgb.convert("L").save("grey.jpg", quality=90)
    rgb.convert("CMYK").save("cmyk.jpg", quality=90)
    data = bytearray(open("baseline.jpg", "rb").read())
    sof = data.index(b"\xff\xc0")
    data[sof + 4] = 12
    open("precision12.jpg", "wb").write(bytes(data))

    for name in sorted(os.listdir(".")):
        if name.endswith(".png"):
            subprocess.run(["pngcheck", "-q", name], check=True)


if __name__ == "__main__":
    main()
