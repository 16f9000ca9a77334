"""The cost of a render through Python against the C call.

    python python/bench/bench_render.py [--rounds 60] [--size 1920x1080]

Paints examples/classic.flare (light at 0.3, 0.3) onto the bundled
background scaled to the size, in place, round after round: the C library's
DoFlare through ctypes on a BGR buffer, then flarescript.render on a
contiguous BGR, RGB and RGBA array (out=image), the variants interleaved so
that a change of load hits them alike. Prints the median and best
milliseconds of each and their ratio to the C call. The C library is
build/python/src/libflare.so, or $FLARE_NATIVE_LIBRARY.
"""

import argparse
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np
from PIL import Image

import flarescript

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "examples" / "classic.flare"
LIGHT = (0.3, 0.3)


class FlareParams(ctypes.Structure):
    _fields_ = [("scriptPath", ctypes.c_char_p), ("width", ctypes.c_int32),
                ("height", ctypes.c_int32), ("lightX", ctypes.c_float), ("lightY", ctypes.c_float)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=60)
    parser.add_argument("--size", default="1920x1080")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))

    library_path = os.environ.get("FLARE_NATIVE_LIBRARY",
                                  Path(os.environ.get("FLARE_BUILD_DIR", ROOT / "build" / "python"))
                                  / "src" / "libflare.so")
    library = ctypes.CDLL(str(library_path))
    library.DoFlare.argtypes = [ctypes.POINTER(FlareParams), ctypes.c_void_p]
    library.DoFlare.restype = ctypes.c_int32

    background = Image.open(ROOT / "examples" / "background.png").convert("RGB")
    rgb = np.asarray(background.resize((width, height), Image.BILINEAR)).copy()
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    alpha = np.full((height, width, 1), 255, np.uint8)
    rgba = np.concatenate([rgb, alpha], axis=-1)
    params = FlareParams(os.fsencode(SCRIPT), width, height, *LIGHT)
    kept = flarescript.FlareList()

    # (name, the pixels it starts from, the call on a working copy)
    variants = [
        ("C call (DoFlare)", bgr, lambda a: library.DoFlare(ctypes.byref(params), a.ctypes.data)),
        ("Python BGR, in place", bgr,
         lambda a: flarescript.render(a, SCRIPT, LIGHT, channels="bgr", out=a)),
        ("Python BGR, in place, FlareList", bgr,
         lambda a: flarescript.render(a, SCRIPT, LIGHT, channels="bgr", out=a, flare_list=kept)),
        ("Python RGB, in place", rgb, lambda a: flarescript.render(a, SCRIPT, LIGHT, out=a)),
        ("Python RGBA, in place", rgba, lambda a: flarescript.render(a, SCRIPT, LIGHT, out=a)),
    ]
    work = [start.copy() for _, start, _ in variants]
    # The same bytes: the C call and the BGR render of the same pixels.
    variants[0][2](work[0])
    variants[1][2](work[1])
    if not np.array_equal(work[0], work[1]):
        sys.exit("the Python render differs from the C call")

    times = [[] for _ in variants]
    for _ in range(args.rounds):
        for i, (_, start, call) in enumerate(variants):
            np.copyto(work[i], start)
            t0 = time.perf_counter()
            call(work[i])
            times[i].append(time.perf_counter() - t0)

    c_median = statistics.median(times[0])
    print(f"{SCRIPT.name} at {width}x{height}, {args.rounds} rounds, milliseconds")
    print("| variant | median ms | best ms | median / C call |")
    print("|---|---:|---:|---:|")
    for (name, _, _), t in zip(variants, times):
        median = statistics.median(t)
        print(f"| {name} | {median * 1e3:.2f} | {min(t) * 1e3:.2f} | {median / c_median:.3f}x |")
    ratio = statistics.median(times[1]) / c_median
    print(f"\nTarget: BGR in place / C call <= 1.1: {ratio:.3f}x {'met' if ratio <= 1.1 else 'NOT met'}")


if __name__ == "__main__":
    main()
