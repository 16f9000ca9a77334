"""What the video tests share: the flare binary, ffmpeg and ffprobe run for
real, and small clips made here from lavfi sources and numpy frames."""
import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
FLARE = Path(os.environ.get("FLARE_BIN", ROOT / "build/release/tools/flare/flare"))
SCRIPT = ROOT / "examples/classic.flare"


def run(args, check=True, env=None, cwd=None):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError(f"{args[0]} failed ({result.returncode}):\n{result.stderr}")
    return result


def flare(*args, **kw):
    return run([FLARE, *args], **kw)


def ffmpeg(*args):
    return run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args])


def probe(path, entries, select=None):
    args = ["ffprobe", "-v", "error", "-of", "json", "-show_entries", entries]
    if select:
        args += ["-select_streams", select]
    return json.loads(run(args + [str(path)]).stdout)


def video_pts(path):
    packets = probe(path, "packet=pts", "v:0")["packets"]
    return sorted(int(p["pts"]) for p in packets)


def audio_packets(path):
    return [(p["pts"], p["size"]) for p in probe(path, "packet=pts,size", "a:0")["packets"]]


def frames_of(path, width, height, pix_fmt="bgr24", dtype=np.uint8):
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "rawvideo",
                          "-pix_fmt", pix_fmt, "-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, dtype=dtype).reshape(-1, height, width, 3)


def write_lossless(path, frames, rate="25"):
    """numpy BGR frames (N, H, W, 3) as FFV1 bgr0 in Matroska."""
    n, h, w, _ = frames.shape
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
                    "-s", f"{w}x{h}", "-framerate", rate, "-i", "-", "-c:v", "ffv1", "-pix_fmt",
                    "bgr0", str(path)], input=frames.tobytes(), check=True)


def read_png(path):
    from PIL import Image
    return np.asarray(Image.open(path).convert("RGB"))[:, :, ::-1]


def write_png(path, bgr):
    from PIL import Image
    Image.fromarray(np.ascontiguousarray(bgr[:, :, ::-1])).save(path)


def rendered(tmp, frame, x, y, flare_only=False):
    """flare render of one BGR frame at the light x, y."""
    src, out = tmp / "render-in.png", tmp / "render-out.png"
    write_png(src, frame)
    flare("render", SCRIPT, src, "-o", out, "--light", f"{x!r},{y!r}",
          *(["--flare-only"] if flare_only else []))
    return read_png(out)


@pytest.fixture
def tmp(tmp_path):
    return tmp_path
