"""The training-data layer's figures, each with its target.

    python python/bench/bench_augment.py [--images 1000] [--size 512] [--rounds 5]

1. RandomFlare over a batch of N random size x size RGB images, drawn from
   the example scripts (brightness and tint ranges on, so that every call
   rewrites its script), on 1 and on 8 threads (RandomFlare.batch), against
   a plain numpy.copyto of the same batch into a buffer written before.
   Target: at least 5,000 images/s on 8 threads at 512 x 512.
2. The custom-bitmap script (examples/custom.flare, four 256-pixel BMPs) on
   a fresh element list per render: cold (the cache of decoded elements
   cleared before every render, so every bitmap is read and decoded), against
   cached (the same renders with the cache kept). Target: cold within 1.3x of
   cached is what the cache is for; the figure printed is cached against a
   render whose elements sit in a FlareList already (no registration at all),
   which must be within 1.3x.

Each figure is the median of the rounds; the variants alternate within a
round, so that a change of the machine's load hits them alike.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

import numpy as np

import flarescript
from flarescript.augment import RandomFlare

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def timed(run) -> float:
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", type=int, default=1000)
    parser.add_argument("--size", type=int, default=512)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    scripts = sorted(EXAMPLES.glob("*.flare"))
    transform = RandomFlare(scripts, seed=1, light_region=(-0.2, -0.2, 1.2, 1.2), brightness=(0.6, 1.4),
                            tint_range=((0.7, 0.7, 0.7), (1.0, 1.0, 1.0)))
    rng = np.random.default_rng(0)
    batch = rng.integers(0, 256, (args.images, args.size, args.size, 3), dtype=np.uint8)
    copy = np.empty_like(batch)
    np.copyto(copy, batch)
    flared = batch.copy()  # every variant writes into a buffer written before
    transform.batch(batch[:64], threads=8)  # the cache filled

    times = {"1 thread": [], "8 threads": [], "numpy.copyto": []}
    for _ in range(args.rounds):
        times["1 thread"].append(timed(lambda: transform.batch(batch, threads=1, out=flared)))
        times["8 threads"].append(timed(lambda: transform.batch(batch, threads=8, out=flared)))
        times["numpy.copyto"].append(timed(lambda: np.copyto(copy, batch)))
    print(f"RandomFlare, {args.images} images of {args.size} x {args.size}, the {len(scripts)} example "
          f"scripts, {args.rounds} rounds (median):")
    rates = {}
    for name, spent in times.items():
        rates[name] = args.images / statistics.median(spent)
        print(f"  {name:>13}: {rates[name]:9.0f} images/s")
    met = rates["8 threads"] >= 5000
    print(f"  target 5000 images/s on 8 threads: {'met' if met else 'NOT met'}")

    # The custom-bitmap script, fresh list per render, 512 x 512.
    custom = EXAMPLES / "custom.flare"
    image = rng.integers(0, 256, (args.size, args.size, 3), dtype=np.uint8)
    out = image.copy()
    body = custom.read_text().splitlines()
    registering = [i for i, line in enumerate(body) if line.startswith("registerflare")]
    paths = {i + 1 for i in registering}
    draw_only = flarescript.Script.from_text(
        "\n".join(line for i, line in enumerate(body) if i not in registering and i not in paths))
    holding = flarescript.FlareList()
    flarescript.render(image, custom, flare_list=holding)

    def cold():
        flarescript.clear_cache()
        flarescript.render(image, custom, out=out, threads=1)

    renders = 200
    spent = {"cold": [], "cached": [], "elements in a list": []}
    for _ in range(args.rounds):
        spent["cold"].append(timed(lambda: [cold() for _ in range(renders)]))
        flarescript.render(image, custom, out=out, threads=1)
        spent["cached"].append(timed(lambda: [flarescript.render(image, custom, out=out, threads=1)
                                              for _ in range(renders)]))
        spent["elements in a list"].append(timed(lambda: [
            flarescript.render(image, draw_only, out=out, flare_list=holding, threads=1)
            for _ in range(renders)]))
    ms = {k: statistics.median(v) / renders * 1e3 for k, v in spent.items()}
    print(f"custom.flare on {args.size} x {args.size}, a fresh list per render (ms per render, median):")
    for name, value in ms.items():
        print(f"  {name:>18}: {value:7.3f} ms")
    ratio = ms["cached"] / ms["elements in a list"]
    print(f"  cold / cached: {ms['cold'] / ms['cached']:.2f}x; cached / elements in a list: {ratio:.2f}x "
          f"(target 1.3x: {'met' if ratio <= 1.3 else 'NOT met'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
