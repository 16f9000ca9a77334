#!/usr/bin/env python3
"""Draws docs/images/video-track-strip.jpg, the README's picture of a tracked
shot: a bright source crosses a dusk sky behind a post, `flare video --track`
follows it, and four frames are shown with the light's path drawn on them."""
import csv
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw

root = Path(__file__).resolve().parents[1]
flare = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "build/release/tools/flare/flare"
W, H, N = 320, 180, 48

yy, xx = np.mgrid[0:H, 0:W]
sky = np.stack([60 + 80 * yy / H, 40 + 50 * yy / H, 30 + 20 * yy / H], axis=2)  # BGR
frames = np.empty((N, H, W, 3), np.uint8)
for i in range(N):
    f = sky.copy()
    x, y = 30 + 5.6 * i, 40 + 0.9 * i + 0.02 * (i - 24) ** 2
    f[(xx - x) ** 2 + (yy - y) ** 2 <= 49] = 255
    f[yy > 150] = (25, 30, 35)
    f[:, 146:186] = (20, 22, 26)  # the post the light passes behind
    frames[i] = f.clip(0, 255)

with tempfile.TemporaryDirectory() as tmp:
    tmp = Path(tmp)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                    f"{W}x{H}", "-framerate", "24", "-i", "-", "-c:v", "ffv1", "-pix_fmt", "bgr0",
                    str(tmp / "shot.mkv")], input=frames.tobytes(), check=True)
    subprocess.run([str(flare), "video", str(root / "examples/classic.flare"), str(tmp / "shot.mkv"),
                    "-o", str(tmp / "out/%02d.png"), "--track", "--track-export", str(tmp / "t.csv")],
                   check=True)
    with open(tmp / "t.csv") as f:
        track = [(float(r["x"]) * W, float(r["y"]) * H, float(r["intensity"])) for r in csv.DictReader(f)]
    shown = [4, 19, 24, 40]
    strip = Image.new("RGB", (W * len(shown) + 6 * (len(shown) - 1), H), "white")
    for k, i in enumerate(shown):
        frame = Image.open(tmp / f"out/{i + 1:02d}.png").convert("RGB")
        draw = ImageDraw.Draw(frame)
        path = [(x, y) for x, y, _ in track[: i + 1]]
        draw.line(path, fill=(80, 220, 255), width=1)
        x, y, strength = track[i]
        draw.ellipse([x - 3, y - 3, x + 3, y + 3], outline=(80, 220, 255))
        draw.text((6, 4), f"frame {i + 1}  intensity {strength:.2f}", fill=(255, 255, 255))
        strip.paste(frame, (k * (W + 6), 0))
    out = root / "docs/images/video-track-strip.jpg"
    out.parent.mkdir(parents=True, exist_ok=True)
    strip.save(out, quality=82)
    print(out)
