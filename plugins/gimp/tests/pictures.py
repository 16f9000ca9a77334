"""Pictures for the plug-in's tests: PNG files of 8 and 16 bits read and
written without loss (Pillow narrows 16-bit colour to 8 bits), and the
test pictures made from the bundled background."""

import struct
import zlib

import numpy as np
from PIL import Image


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_png(path, pixels):
    """pixels: height x width x channels (1 to 4) of uint8 or uint16."""
    height, width, channels = pixels.shape
    depth = 16 if pixels.dtype == np.uint16 else 8
    colour = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    rows = pixels.astype(">u2" if depth == 16 else "u1").reshape(height, -1).view(np.uint8)
    raw = b"".join(b"\0" + row.tobytes() for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)))
        f.write(_chunk(b"IDAT", zlib.compress(raw, 1)))
        f.write(_chunk(b"IEND", b""))


def read_picture(path):
    """Any non-interlaced PNG of 8 or 16 bits: height x width x channels,
    of uint8 or uint16."""
    with open(path, "rb") as f:
        depth = f.read(25)[24]
    if depth == 8:
        return np.atleast_3d(np.asarray(Image.open(path)))
    return _read_png16(path)


def _read_png16(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth in (8, 16) and interlace == 0 and colour != 3, path
    channels = {0: 1, 4: 2, 2: 3, 6: 4}[colour]
    step = channels * depth // 8
    stride = width * step
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, stride + 1)
    out = np.zeros((height, stride), np.int32)
    previous = np.zeros(stride, np.int32)
    for y in range(height):
        kind, row = raw[y, 0], raw[y, 1:].astype(np.int32)
        if kind == 0:
            line = row
        elif kind == 2:
            line = (row + previous) & 255
        else:
            line = [0] * stride
            up = previous.tolist()
            values = row.tolist()
            for x in range(stride):
                a = line[x - step] if x >= step else 0
                c = up[x - step] if x >= step else 0
                b = up[x]
                if kind == 1:
                    predictor = a
                elif kind == 3:
                    predictor = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (values[x] + predictor) & 255
            line = np.array(line, np.int32)
        out[y] = line
        previous = line
    samples = out.astype(np.uint8)
    if depth == 16:
        samples = samples.reshape(height, -1, 2)
        return (samples[..., 0].astype(np.uint16) << 8 | samples[..., 1]).reshape(height, width, channels)
    return samples.reshape(height, width, channels)


def make_inputs(background, folder):
    """The test pictures, 320 x 240 but the layer and the tall one; their paths by name."""
    base = np.asarray(Image.open(background).convert("RGB").resize((320, 240), Image.BILINEAR))
    rng = np.random.default_rng(7)
    paths = {}

    def save(name, pixels):
        paths[name] = f"{folder}/{name}.png"
        write_png(paths[name], pixels)

    save("rgb", base)
    # Alpha from 1 to 255: every pixel keeps colour a file can hold.
    alpha = rng.integers(1, 256, size=base.shape[:2], dtype=np.uint8)
    save("rgba", np.dstack([base, alpha]))
    # 16-bit: the 8-bit picture widened with low bits of its own, so that a
    # quantised pixel shows.
    wide = base.astype(np.uint16) * 257 + rng.integers(-100, 101, size=base.shape).astype(np.int32)
    save("rgb16", np.clip(wide, 0, 65535).astype(np.uint16))
    save("grey", base.mean(axis=2).astype(np.uint8)[..., None])
    save("layer", np.ascontiguousarray(base[20:170, 40:240][:, ::-1]))  # 200 x 150
    # Tall enough that the flare's tiles are merged in several bands.
    save("tall", np.asarray(Image.open(background).convert("RGB").resize((1000, 1400))))
    return paths
