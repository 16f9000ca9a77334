"""Keys files, frame patterns in and out, intensity, and every bad input:
a clear message naming the file, exit 1, nothing written."""
import os
import shutil

import numpy as np
import pytest

from conftest import SCRIPT, ffmpeg, flare, probe, read_png, rendered, write_lossless, write_png

W, H = 64, 48


def pattern_clip(folder, count=5):
    folder.mkdir()
    rng = np.random.default_rng(5)
    frames = rng.integers(0, 120, (count, H, W, 3), dtype=np.uint8)
    for i, f in enumerate(frames):
        write_png(folder / f"{i + 1:03d}.png", f)
    return frames


def f32(v):
    return float(np.float32(v))


KEYS = {
    # name: (file text, --interp, expected (x, y, intensity) per frame of 5)
    "frames, linear": ("frame,x,y\n1,0.1,0.2\n5,0.5,0.6\n", "linear",
                       [(f32(0.1 + 0.4 * u), f32(0.2 + 0.4 * u), 1) for u in (0, .25, .5, .75, 1)]),
    "times, hold, extra columns": ("Time , note, X,Y\n0,a,0.3,0.3\n0.08,b,0.7,0.2\n", "hold",
                                   [(f32(0.3), f32(0.3), 1)] * 2 + [(f32(0.7), f32(0.2), 1)] * 3),
    "smooth passes through its keys": ("frame,x,y,intensity\n1,0.2,0.2,1\n3,0.6,0.4,1\n5,0.3,0.7,1\n",
                                       "smooth", {0: (f32(0.2), f32(0.2), 1), 2: (f32(0.6), f32(0.4), 1),
                                                  4: (f32(0.3), f32(0.7), 1)}),
    "smooth keeps a still light exactly": ("frame,x,y,intensity\n1,0.4,0.4,1\n3,0.4,0.4,1\n5,0.4,0.4,1\n",
                                           "smooth", [(f32(0.4), f32(0.4), 1)] * 5),
    "keyframe data": ("Adobe After Effects 8.0 Keyframe Data\n\n\tUnits Per Second\t25\n\tSource Width\t640\n"
                      "\tSource Height\t360\n\tSource Pixel Aspect Ratio\t1\n\tComp Pixel Aspect Ratio\t1\n\n"
                      "Transform\tPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n\t0\t128\t108\t0\n"
                      "\t4\t512\t180\t0\n\nEnd of Keyframe Data\n", "linear",
                      {0: (f32(0.2), f32(0.3), 1), 4: (f32(0.8), f32(0.5), 1)}),
    "frame is used over time": ("frame,time,x,y\n1,0.16,0.1,0.1\n5,0,0.5,0.5\n", "hold",
                                [(f32(0.1), f32(0.1), 1)] * 4 + [(f32(0.5), f32(0.5), 1)]),
    "intensity": ("frame,x,y,intensity\n1,0.4,0.4,0\n5,0.4,0.4,0.5\n", "hold",
                  {0: (f32(0.4), f32(0.4), 0), 4: (f32(0.4), f32(0.4), 0.5)}),
}


@pytest.mark.parametrize("name", KEYS)
def test_keys_give_each_frame_its_light(tmp, name):
    text, interp, expected = KEYS[name]
    frames = pattern_clip(tmp / "in")
    (tmp / "keys.txt").write_text(text)
    flare("video", SCRIPT, tmp / "in/%03d.png", "-o", tmp / "out/%04d.png", "--keys", tmp / "keys.txt",
          "--interp", interp)
    assert sorted(os.listdir(tmp / "out")) == [f"{i:04d}.png" for i in range(1, 6)]
    wanted = dict(enumerate(expected)) if isinstance(expected, list) else expected
    for i, (x, y, k) in wanted.items():
        got = read_png(tmp / f"out/{i + 1:04d}.png")
        if k == 1:
            want = rendered(tmp, frames[i], x, y)
        elif k == 0:
            want = frames[i]
        else:
            a = frames[i].astype(np.float64)
            s = rendered(tmp, np.zeros_like(frames[i]), x, y, flare_only=True) * k
            want = np.floor(a + s - a * s / 255.0 + 0.5).astype(np.uint8)
        np.testing.assert_array_equal(got, want, err_msg=f"frame {i + 1}")


def test_smooth_differs_from_linear_between_keys(tmp):
    frames = pattern_clip(tmp / "in")
    (tmp / "k.csv").write_text("frame,x,y\n1,0.2,0.2\n3,0.6,0.4\n5,0.3,0.7\n")
    for interp in ("smooth", "linear"):
        flare("video", SCRIPT, tmp / "in/%03d.png", "-o", tmp / f"{interp}/%d.png", "--keys", tmp / "k.csv",
              "--interp", interp)
    assert not np.array_equal(read_png(tmp / "smooth/2.png"), read_png(tmp / "linear/2.png"))
    assert np.array_equal(read_png(tmp / "smooth/3.png"), read_png(tmp / "linear/3.png"))
    del frames


def unknown_codec_matroska():
    """A Matroska stream of one video track whose codec no decoder knows."""
    def element(ident, payload):
        return ident + b"\x01" + len(payload).to_bytes(7, "big") + payload

    def number(ident, value):
        return element(ident, value.to_bytes(8, "big"))

    head = element(b"\x1a\x45\xdf\xa3", element(b"\x42\x82", b"matroska"))
    video = number(b"\xb0", 16) + number(b"\xba", 16)
    track = number(b"\xd7", 1) + number(b"\x73\xc5", 1) + number(b"\x83", 1) + \
        element(b"\x86", b"V_NOBODY_KNOWS") + element(b"\xe0", video)
    segment = element(b"\x16\x54\xae\x6b", element(b"\xae", track))
    for i in range(3):
        block = b"\x81\x00\x00\x80" + bytes(64)
        segment += element(b"\x1f\x43\xb6\x75", number(b"\xe7", 40 * i) + element(b"\xa3", block))
    return head + element(b"\x18\x53\x80\x67", segment)


def test_a_frame_pattern_becomes_a_video_at_its_rate(tmp):
    frames = pattern_clip(tmp / "in", 6)
    for i in range(6):  # numbered from 7, as a cut from a longer run would be
        (tmp / f"in/{i + 1:03d}.png").rename(tmp / f"in/{i + 7:03d}.png")
    flare("video", SCRIPT, tmp / "in/%03d.png", "-o", tmp / "out.mp4", "--fps", "30000/1001")
    stream = probe(tmp / "out.mp4", "stream=r_frame_rate,nb_frames,width,height", "v:0")["streams"][0]
    assert stream == {"width": W, "height": H, "r_frame_rate": "30000/1001", "nb_frames": "6"}
    del frames


def make_inputs(tmp):
    """One bad input of each kind; returns name -> (IN, extra args, words the message holds)."""
    text = tmp / "notes.mp4"
    text.write_text("not a video at all\n")
    ffmpeg("-f", "lavfi", "-i", "sine", "-t", "0.3", tmp / "sound.m4a")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "2", "-c:v", "libx264", tmp / "whole.mp4")
    data = (tmp / "whole.mp4").read_bytes()
    (tmp / "cut.mp4").write_bytes(data[: len(data) // 2])
    # Cut with its index in front, and a Matroska file cut: both still open.
    ffmpeg("-i", tmp / "whole.mp4", "-c", "copy", "-movflags", "+faststart", tmp / "front.mp4")
    data = (tmp / "front.mp4").read_bytes()
    (tmp / "cut-front.mp4").write_bytes(data[: len(data) // 2])
    ffmpeg("-i", tmp / "whole.mp4", "-c", "copy", tmp / "whole.mkv")
    data = (tmp / "whole.mkv").read_bytes()
    (tmp / "cut.mkv").write_bytes(data[: len(data) // 2])
    (tmp / "unknown.mkv").write_bytes(unknown_codec_matroska())
    frames = tmp / "gap"
    pattern_clip(frames)
    (frames / "003.png").unlink()
    dark = tmp / "dark.mkv"
    write_lossless(dark, np.full((4, H, W, 3), 30, np.uint8))
    bad_keys = tmp / "bad.csv"
    bad_keys.write_text("frame,x,y\n1,0.1,0.2\n2,0.3,oops\n")
    no_columns = tmp / "columns.csv"
    no_columns.write_text("when,x,y\n1,0.1,0.2\n")
    return {
        "not a video": (text, [], ["notes.mp4", "as a video"]),
        "no video stream": (tmp / "sound.m4a", [], ["sound.m4a", "no video stream"]),
        "truncated": (tmp / "cut.mp4", [], ["cut.mp4"]),
        "truncated, index first": (tmp / "cut-front.mp4", [], ["cut-front.mp4", "truncated"]),
        "truncated Matroska": (tmp / "cut.mkv", [], ["cut.mkv", "truncated"]),
        "unknown codec": (tmp / "unknown.mkv", [], ["unknown.mkv", "codec"]),
        "gap in the frames": (frames / "%03d.png", [], ["003.png", "is missing"]),
        "bad keys row": (dark, ["--keys", bad_keys], ["bad.csv", "line 3", "column 'y'", "'oops'"]),
        "keys without columns": (dark, ["--keys", no_columns], ["columns.csv", "line 1", "frame or time"]),
        "no source to track": (dark, ["--track"], ["dark.mkv", "frames 1-4", "no light source"]),
    }


def test_bad_inputs_are_refused_and_leave_nothing(tmp):
    for name, (source, extra, words) in make_inputs(tmp).items():
        out = tmp / "out"
        out.mkdir()
        for target in (out / "v.mp4", out / "%03d.png"):
            result = flare("video", SCRIPT, source, "-o", target, *extra, check=False)
            assert result.returncode == 1, (name, result.stderr)
            for word in words:
                assert word in result.stderr, (name, word, result.stderr)
            assert os.listdir(out) == [], (name, os.listdir(out))
        shutil.rmtree(out)


def test_frames_written_before_a_failure_are_removed(tmp):
    frames = pattern_clip(tmp / "in", 8)
    (tmp / "in/006.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")
    result = flare("video", SCRIPT, tmp / "in/%03d.png", "-o", tmp / "out/%d.png", check=False)
    assert result.returncode == 1
    assert os.listdir(tmp / "out") == []
    del frames


def test_without_ffmpeg_the_message_says_to_install_it(tmp):
    write_lossless(tmp / "a.mkv", np.zeros((2, H, W, 3), np.uint8))
    env = dict(os.environ, PATH=str(tmp / "nothing"))
    result = flare("video", SCRIPT, tmp / "a.mkv", "-o", tmp / "b.mp4", check=False, env=env)
    assert result.returncode == 1
    assert "install ffmpeg" in result.stderr
    assert not (tmp / "b.mp4").exists()


USAGE = [
    (["-o", "o.mp4", "--track-only"], "--track-only wants --track and --track-export"),
    (["-o", "o.mp4", "--track-export", "t.csv"], "--track-export goes with --track"),
    ([], "-o OUT is required"),
    (["-o", "o.mp4", "--interp", "cubic", "--keys", "k.csv"], "--interp wants smooth, linear or hold"),
    (["-o", "o.mp4", "--fps", "0"], "--fps wants a rate above 0"),
    (["-o", "o.mp4", "--light", "0.5"], "--light wants two numbers"),
    (["-o", "o.avi"], "cannot tell the container of o.avi"),
    (["-o", "o.mp4", "--codec", "prores"], "--codec wants h264, h265, vp9 or ffv1"),
    (["-o", "o.webm", "--codec", "h264"], "--codec h264 cannot go into WebM"),
    (["-o", "o.mkv", "--codec", "ffv1", "--crf", "10"], "--crf does not apply to ffv1"),
    (["-o", "o.mp4", "--crf", "60"], "--crf of h264 runs from 0 to 51"),
    (["-o", "o.mp4", "--preset", "quick"], "--preset wants ultrafast"),
    (["-o", "o.mp4", "--track", "--track-region", "0.5,0.5,0.2,0.9"], "--track-region wants X0,Y0,X1,Y1"),
    (["-o", "o.mp4", "--track", "--track-floor", "300"], "--track-floor wants a luma from 0 to 255"),
]


def test_command_line_mistakes_are_usage_errors(tmp):
    write_lossless(tmp / "a.mkv", np.zeros((2, H, W, 3), np.uint8))
    (tmp / "k.csv").write_text("frame,x,y\n1,0.5,0.5\n")
    for args, words in USAGE:
        result = flare("video", SCRIPT, tmp / "a.mkv", *args, check=False, cwd=tmp)
        assert result.returncode == 2, (args, result.stderr)
        assert words in result.stderr, (args, result.stderr)
        assert sorted(os.listdir(tmp)) == ["a.mkv", "k.csv"], args
