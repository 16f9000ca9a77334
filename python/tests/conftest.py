"""Shared fixtures: the native C library through ctypes, BMP files and a
seeded corpus of scenes."""

import ctypes
import os
import random
import shutil
import struct
from pathlib import Path

import numpy as np
import pytest

import flarescript

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
EXAMPLE_SCRIPTS = sorted(EXAMPLES.glob("*.flare"))


def build_dir() -> Path:
    return Path(os.environ.get("FLARE_BUILD_DIR", ROOT / "build" / "python"))


class FlareParams(ctypes.Structure):
    _fields_ = [("scriptPath", ctypes.c_char_p), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("lightX", ctypes.c_float), ("lightY", ctypes.c_float)]


class NativeLibrary:
    """One loaded copy of libflare.so: its own process-wide element list."""

    def __init__(self, path: Path):
        self.lib = ctypes.CDLL(str(path))
        self.lib.DoFlare.argtypes = [ctypes.POINTER(FlareParams), ctypes.c_void_p]
        self.lib.DoFlare.restype = ctypes.c_int32

    def do_flare(self, script, bgr: np.ndarray, light) -> np.ndarray:
        """DoFlare on a copy of the (H, W, 3) BGR image; returns the copy."""
        image = np.ascontiguousarray(bgr).copy()
        # DoFlare refuses a null image, which an empty array may have.
        buffer = image if image.size else np.zeros(1, np.uint8)
        params = FlareParams(os.fsencode(script), image.shape[1], image.shape[0], light[0], light[1])
        assert self.lib.DoFlare(ctypes.byref(params), buffer.ctypes.data) == 0
        return image


@pytest.fixture
def fresh_library(tmp_path_factory):
    """Returns a function that loads a new copy of the C library, as a host
    that has just loaded it sees it (the built-ins not yet created)."""
    source = Path(os.environ.get("FLARE_NATIVE_LIBRARY", build_dir() / "src" / "libflare.so"))
    if not source.is_file():
        pytest.fail(f"{source} is missing: build the target flare, or set FLARE_NATIVE_LIBRARY")
    folder = tmp_path_factory.mktemp("native")
    loaded = []

    def load() -> NativeLibrary:
        # dlopen hands out the already loaded library for a path it knows.
        copy = folder / f"libflare-{len(loaded)}.so"
        shutil.copyfile(source, copy)
        loaded.append(NativeLibrary(copy))
        return loaded[-1]

    return load


def bmp_bytes(width: int, height: int, pixel, bits: int = 24) -> bytes:
    """A bottom-up uncompressed BMP; pixel(x, y) gives (b, g, r)."""
    stride = (width * bits // 8 + 3) // 4 * 4
    rows = bytearray()
    for y in range(abs(height)):
        row = bytearray()
        for x in range(width):
            row += bytes(pixel(x, y))[: bits // 8]
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)


def blob(side: int, seed: int) -> bytes:
    """A square element: a soft coloured blob with a little noise."""
    rng = random.Random(seed)
    cx, cy = rng.randrange(side), rng.randrange(side)

    def pixel(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        return [max(0, min(255, 255 - d * 6 + rng.randint(-30, 30) + c * 20)) for c in range(3)]

    return bmp_bytes(side, side, pixel)


# The bitmaps the corpus registers: valid squares and kinds the library
# refuses (not square, 8-bit) or cannot find.
CORPUS_BITMAPS = {
    "sq1.bmp": blob(1, 1),
    "sq6.bmp": blob(6, 2),
    "sq13.bmp": blob(13, 3),
    "sq24.bmp": blob(24, 4),
    "wide.bmp": bmp_bytes(20, 12, lambda x, y: (x * 9, y * 20, 128)),
    "grey8.bmp": bmp_bytes(8, 8, lambda x, y: (x * 30,), bits=8),
}
NAMES = list(flarescript.BUILT_IN_NAMES) + ["SimpleSpot", "sq6", "sq13", "sq24", "sq1", "wide",
                                            "nosuch", ""]


def _number(rng: random.Random, lo: float, hi: float) -> str:
    v = rng.uniform(lo, hi)
    return rng.choice([f"{v:.3f}", f"{v:.1f}", f"{int(v)}", f"{v / 10:.3f}e1", "x", "1e", ".5"])


def _command(rng: random.Random) -> str:
    kind = rng.randrange(12)
    if kind == 0:
        return f"setbrightness {_number(rng, -0.5, 1.5)}"
    if kind == 1:
        mode = rng.choice(["axis", "abs", ""])
        return f"setrotation {mode} {_number(rng, -720, 720)}"
    if kind == 2:
        return "color " + " ".join(_number(rng, -0.3, 2.0) for _ in range(rng.choice([1, 3, 3])))
    if kind == 3:
        return f"aspect {_number(rng, -0.5, 4)}"
    if kind == 4:
        return f"size {_number(rng, -10, 150)}"
    if kind == 5:
        if rng.random() < 0.5:
            return f"location axis {_number(rng, -1.5, 2.5)}"
        return f"location abs {_number(rng, -0.5, 1.5)} {_number(rng, -0.5, 1.5)}"
    if kind == 6:
        return f"setlightlocation {_number(rng, -0.2, 1.2)} {_number(rng, -0.2, 1.2)}"
    if kind == 7:
        path = rng.choice(list(CORPUS_BITMAPS) + ["missing.bmp"])
        name = rng.choice([path.split(".")[0], rng.choice(NAMES)])
        return f"registerflare {name}\n{path}"
    if kind == 8:
        return rng.choice(["; a comment", "{ drawflare simplespot }", "bogus line", ""])
    return f"drawflare {rng.choice(NAMES)}"


def corpus(seed: int, count: int):
    """Seeded scenes: (script text, (H, W, 3) BGR image, light)."""
    rng = random.Random(seed)
    for _ in range(count):
        width = rng.choice([0, 1, 5]) if rng.random() < 0.1 else rng.randint(8, 64)
        height = rng.choice([0, 1, 5]) if rng.random() < 0.1 else rng.randint(8, 64)
        light = (rng.uniform(-0.5, 1.5), rng.uniform(-0.5, 1.5))
        lines = [f"size {rng.randint(15, 120)}", f"location axis {_number(rng, -0.3, 1.3)}"]
        lines += [_command(rng) for _ in range(rng.randint(1, 20))]
        lines.append(f"drawflare {rng.choice(NAMES)}")
        image = np.random.default_rng(rng.randrange(2**32)).integers(
            0, 256, (height, width, 3), dtype=np.uint8)
        yield "\n".join(lines) + "\n", image, light


@pytest.fixture
def corpus_folder(tmp_path):
    """A folder holding the corpus bitmaps."""
    for name, data in CORPUS_BITMAPS.items():
        (tmp_path / name).write_bytes(data)
    return tmp_path


@pytest.fixture
def photo():
    """A small RGB picture with structure in every channel."""
    y, x = np.mgrid[0:48, 0:64]
    return np.stack([x * 4, y * 5, (x + y) * 2], axis=-1).astype(np.uint8)
