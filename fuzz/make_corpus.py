#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets and the bitmap folder that the
script target's registerflare lines name.

    python3 fuzz/make_corpus.py

Seeds come from the example scripts and bitmaps (the bitmaps shrunk to 8 x 8,
so that a seed stays small), the test fixtures, and small hand-made files that
reach each check of the bitmap reader and each command of the interpreter.
Files the fuzzer later adds (named by their SHA-1) are left alone.
"""
import glob
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FUZZ = os.path.join(ROOT, "fuzz")


def bmp(width, height, pixel=None, header_size=40, offset=None, bits=24,
        compression=0, stored_height=None, extra=b""):
    """A bottom-up BMP; pixel(x, y) gives (b, g, r) with y from the top."""
    if pixel is None:
        def pixel(x, y):
            return ((40 * x + 7) & 255, (40 * y + 11) & 255, (13 * x * y + 200) & 255)
    if offset is None:
        offset = 14 + header_size
    w = max(width, 0)
    h = max(height, 0)
    stride = (w * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(h)):
        row = b"".join(bytes(pixel(x, y)) for x in range(w))
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", header_size, width,
                       height if stored_height is None else stored_height,
                       1, bits, compression, len(rows), 2835, 2835, 0, 0)
    info = (info + b"\0" * max(0, header_size - 40))[:max(header_size, 0)]
    gap = b"\0" * max(0, offset - 14 - len(info))
    body = info + gap + rows + extra
    head = struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, offset)
    return head + body


def header_only(width, height):
    """Headers that promise a picture of any size, with no pixels behind them."""
    return struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54, 0, 0, 54, 40, width, height,
                       1, 24, 0, 0, 0, 0, 0, 0)


def white(x, y):
    return (255, 255, 255)


def spot(side):
    c = (side - 1) / 2.0

    def pixel(x, y):
        d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5 / max(c, 1)
        v = max(0, int(255 * (1 - d)))
        return (v, v, v)
    return pixel


def shrink(path, side):
    """The example bitmap sampled down to side x side (nearest pixel)."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3

    def pixel(x, y):
        sx = x * width // side
        sy = height - 1 - (y * height // side)
        p = offset + sy * stride + sx * 3
        return tuple(data[p:p + 3])
    return bmp(side, side, pixel)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# The bitmaps a fuzzed script may register, by short names.
BITMAPS = {
    "a.bmp": bmp(4, 4),                      # no padding
    "b.bmp": bmp(3, 3, spot(3)),             # 3 bytes of padding per row
    "c.bmp": bmp(5, 3),                      # not square
    "d.bmp": bmp(6, 6)[:-5],                 # truncated
    "e.bmp": bmp(1, 1, white),               # smallest
    "f.bmp": bmp(2, 2, spot(2), header_size=124),
}


def bitmap_seeds():
    seeds = dict(BITMAPS)
    for side in (1, 2, 3, 4, 5, 7, 16):
        seeds["square%d.bmp" % side] = bmp(side, side, spot(side))
    for hs in (12, 16, 52, 56, 64, 108, 124):
        seeds["header%d.bmp" % hs] = bmp(3, 3, header_size=hs)
    seeds["offset-gap.bmp"] = bmp(3, 3, offset=54 + 10)
    seeds["offset-inside.bmp"] = bmp(3, 3, offset=30)
    seeds["offset-past-end.bmp"] = bmp(2, 2, offset=4000)
    seeds["top-down.bmp"] = bmp(3, 3, stored_height=-3)
    seeds["side0.bmp"] = bmp(0, 0)
    seeds["negative.bmp"] = bmp(-2, -2)
    for name, w, h in (("huge-height", 1, 0x7FFFFFFF), ("huge-width", 0x7FFFFFFF, 1),
                       ("max-side", 0x7FFFFFFF, 0x7FFFFFFF), ("min-side", -0x80000000, -0x80000000),
                       ("min-width", -0x80000000, 2), ("wide-overflow", 0x10000, 0x10000)):
        seeds[name + ".bmp"] = header_only(w, h) + b"\0" * 12
    seeds["bits8.bmp"] = bmp(2, 2, bits=8)
    seeds["bits32.bmp"] = bmp(2, 2, bits=32)
    seeds["rle.bmp"] = bmp(2, 2, compression=1)
    seeds["trailing.bmp"] = bmp(2, 2, extra=b"tail bytes")
    seeds["header-only.bmp"] = bmp(3, 3)[:54]
    seeds["signature-only.bmp"] = b"BM"
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "**", "*.bmp"), recursive=True)):
        seeds["example-" + os.path.basename(path)] = shrink(path, 8)
    for path in sorted(glob.glob(os.path.join(ROOT, "tests", "data", "**", "*.bmp"), recursive=True)):
        name = re.sub(r"[^A-Za-z0-9._-]", "-", os.path.basename(path))
        seeds["fixture-" + name] = open(path, "rb").read()
    return seeds


SCRIPTS = {
    "commands.flare": """\
setbrightness 0.8
setbrightness +0.5
setbrightness  -1
setbrightness -5
color 1 0.5 0.25
aspect 1.5
size 30
location 0.5 0.5
drawflare simplespot
setrotation 0 45
drawflare pentagonspot
setrotation axis 30
location axis 0.25
drawflare reversespot
setlightlocation 0.75 0.1
location axis 1.2
drawflare thinhalo
""",
    "register.flare": """\
color 0.5 1 0.25
registerflare ghost
a.bmp
registerflare round
b.bmp
registerflare wide
c.bmp
registerflare cut
d.bmp
registerflare dot
e.bmp
registerflare v5
f.bmp
size 80
drawflare ghost
setrotation 0 10
drawflare round
drawflare wide
drawflare cut
aspect 0.3
drawflare dot
location axis 0.9
drawflare v5
""",
    "comments.flare": """\
; a comment
{ a block comment
still inside }
{ one line }
SIZE 40
DrawFlare SimpleSpot
{
never closed
drawflare simplespot
""",
    "long-line.flare": ";" + "x" * 298 + "size 50\ndrawflare simplespot\n",
    "carriage-returns.flare": "size 1\r0\r\ndrawflare simple\rspot\r\n\x1adrawflare thinhalo\n",
    "nul-bytes.flare": "size 60\ndrawflare simple\0spot\ndrawflare simplespot\0junk\n",
    "numbers.flare": """\
size 99999999999
drawflare simplespot
size -2147483648
drawflare simplespot
size 12.5
aspect 1e39
aspect 1e-50
aspect 0
drawflare simplespot
aspect -1
drawflare simplespot
aspect 1e-30
drawflare simplespot
aspect nan
color inf 1 1
color 1e38 -1e38 0.5
setbrightness 1e30
drawflare simplespot
setrotation 0 1e30
drawflare pentagonspot
setlightlocation 1e38 -1e38
setrotation axis 0
location axis 0.5
drawflare simplespot
location 0x10 .5
location + -
drawflare simplespot
""",
    "register-missing-path.flare": "registerflare last\n",
    "empty-name.flare": "registerflare\ne.bmp\ndrawflare\n",
}


def main():
    write_all = {
        os.path.join(FUZZ, "bitmaps"): BITMAPS,
        os.path.join(FUZZ, "corpus", "bmp"): bitmap_seeds(),
    }
    write_all[os.path.join(FUZZ, "corpus", "register")] = bitmap_seeds()
    scripts = dict(SCRIPTS)
    for path in sorted(glob.glob(os.path.join(ROOT, "examples", "**", "*.flare"), recursive=True)):
        scripts["example-" + os.path.basename(path)] = open(path, "rb").read().decode("latin-1")
    write_all[os.path.join(FUZZ, "corpus", "script")] = {
        k: v.encode("latin-1") for k, v in scripts.items()}
    for folder, files in write_all.items():
        for name, data in files.items():
            write(folder, name, data)
        print("%s: %d files" % (os.path.relpath(folder, ROOT), len(files)))


if __name__ == "__main__":
    main()
