"""Ctrl-C in the middle of a run leaves no output: neither the video nor
its temporary, nor any frame of a pattern."""
import os
import signal
import subprocess
import time

import pytest

from conftest import FLARE, SCRIPT, ffmpeg


@pytest.mark.parametrize("target", ["v.mp4", "%04d.png"])
def test_an_interrupted_run_leaves_nothing(tmp, target):
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "600", "-c:v", "ffv1",
           tmp / "long.mkv")
    out = tmp / "out"
    out.mkdir()
    run = subprocess.Popen([str(FLARE), "video", str(SCRIPT), str(tmp / "long.mkv"), "-o", str(out / target),
                            "--preset", "veryslow", "-j", "1"], stderr=subprocess.PIPE)
    # Signalled once it has begun to write, well before it can be done.
    deadline = time.monotonic() + 60
    while not any(".flare-tmp-" in name for name in os.listdir(out)):
        assert run.poll() is None, run.stderr.read()
        assert time.monotonic() < deadline
        time.sleep(0.02)
    run.send_signal(signal.SIGINT)
    assert run.wait(timeout=30) == -signal.SIGINT
    assert os.listdir(out) == []
