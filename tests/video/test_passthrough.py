"""What comes out beside the painted frames: frame count, every timestamp,
rate, sound, metadata, start offset, rotation and depth, read back with
ffprobe from clips made by lavfi."""
import numpy as np
import pytest

from conftest import SCRIPT, audio_packets, ffmpeg, flare, frames_of, probe, video_pts, write_lossless

SOUND = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]


def clip(path, video_filter, *extra, sound=True, codec=("-c:v", "libx264", "-pix_fmt", "yuv420p")):
    ffmpeg("-f", "lavfi", "-i", video_filter, *(SOUND if sound else []), "-t", "0.6", *codec,
           *extra, "-metadata", "title=kept", path)
    return path


CASES = {
    "constant 25": lambda d: clip(d / "c.mp4", "testsrc2=size=96x64:rate=25", "-c:a", "aac"),
    "30000/1001, start offset": lambda d: clip(
        d / "ntsc.mp4", "testsrc2=size=96x64:rate=30000/1001", "-c:a", "aac",
        "-output_ts_offset", "0.5"),
    # Frames dropped at uneven times make a variable rate.
    "variable": lambda d: clip(d / "vfr.mkv", "testsrc2=size=96x64:rate=25,select='not(eq(n\\,3)+eq(n\\,7)+eq(n\\,8))'",
                               "-fps_mode", "vfr", "-c:a", "libopus"),
    "webm": lambda d: clip(d / "w.webm", "testsrc2=size=96x64:rate=24", "-c:a", "libopus",
                           codec=("-c:v", "libvpx-vp9", "-deadline", "realtime")),
    "10-bit": lambda d: clip(d / "deep.mkv", "testsrc2=size=96x64:rate=25", "-c:a", "flac",
                             codec=("-c:v", "libx264", "-pix_fmt", "yuv420p10le")),
}


@pytest.mark.parametrize("name", CASES)
def test_timing_sound_and_metadata_are_kept(tmp, name):
    src = CASES[name](tmp)
    out = tmp / ("out" + src.suffix)
    flare("video", SCRIPT, src, "-o", out, "--light", "0.4,0.4")
    assert video_pts(out) == video_pts(src)
    assert audio_packets(out) == audio_packets(src)
    a, b = (probe(p, "stream=r_frame_rate,avg_frame_rate,pix_fmt,width,height:format=start_time:"
                     "format_tags=title", "v:0") for p in (src, out))
    assert b["streams"] == a["streams"]
    assert b["format"]["tags"]["title"] == "kept"
    assert float(b["format"]["start_time"]) == pytest.approx(float(a["format"]["start_time"]), abs=1e-3)


def test_pcm_sound_is_reencoded_for_mp4_and_said(tmp):
    src = clip(tmp / "pcm.mov", "testsrc2=size=96x64:rate=25", "-c:a", "pcm_s16le")
    result = flare("video", SCRIPT, src, "-o", tmp / "out.mp4")
    assert "re-encoded as AAC" in result.stderr
    codecs = [s["codec_name"] for s in probe(tmp / "out.mp4", "stream=codec_name")["streams"]]
    assert codecs == ["h264", "aac"]


def test_a_rotated_clip_is_painted_upright_and_untagged(tmp):
    src = clip(tmp / "flat.mov", "testsrc2=size=96x64:rate=25", sound=False)
    ffmpeg("-i", src, "-c", "copy", "-metadata:s:v:0", "rotate=90", tmp / "turned.mov")
    side = probe(tmp / "turned.mov", "stream_side_data=rotation", "v:0")["streams"][0]
    assert side["side_data_list"][0]["rotation"] != 0
    flare("video", SCRIPT, tmp / "turned.mov", "-o", tmp / "out.mp4", "--light", "0.5,0.2")
    assert video_pts(tmp / "out.mp4") == video_pts(tmp / "turned.mov")
    stream = probe(tmp / "out.mp4", "stream=width,height:stream_side_data", "v:0")["streams"][0]
    assert (stream["width"], stream["height"]) == (64, 96)
    assert "side_data_list" not in stream
    # The light at the top of the picture as shown: the top rows are brighter.
    frame = frames_of(tmp / "out.mp4", 64, 96)[0].astype(int)
    shown = frames_of(tmp / "turned.mov", 64, 96)[0].astype(int)
    gain = (frame - shown).mean(axis=(1, 2))
    assert gain[:20].mean() > gain[-20:].mean()


def test_odd_sizes_keep_their_size_in_4_4_4(tmp):
    write_lossless(tmp / "odd-rgb.mkv", np.random.default_rng(1).integers(0, 256, (3, 63, 95, 3), np.uint8))
    result = flare("video", SCRIPT, tmp / "odd-rgb.mkv", "-o", tmp / "out.mp4")
    assert "4:4:4" in result.stderr
    stream = probe(tmp / "out.mp4", "stream=width,height,pix_fmt", "v:0")["streams"][0]
    assert stream == {"width": 95, "height": 63, "pix_fmt": "yuv444p"}


def test_deep_rgb_keeps_its_untouched_pixels(tmp):
    """10-bit RGB in FFV1: where the flare alone is black the samples come
    back as they were."""
    rng = np.random.default_rng(3)
    frames = rng.integers(0, 1024, (3, 48, 64, 3), dtype=np.uint16)
    import subprocess
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr48le",
                    "-s", "64x48", "-i", "-", "-c:v", "ffv1", "-pix_fmt", "gbrp10le", str(tmp / "deep.mkv")],
                   input=(frames << 6).tobytes(), check=True)
    src = frames_of(tmp / "deep.mkv", 64, 48, "bgr48le", np.uint16)
    flare("video", SCRIPT, tmp / "deep.mkv", "-o", tmp / "out.mkv", "--codec", "ffv1", "--light", "0.9,0.9")
    stream = probe(tmp / "out.mkv", "stream=pix_fmt", "v:0")["streams"][0]
    assert stream["pix_fmt"] == "gbrp10le"
    out = frames_of(tmp / "out.mkv", 64, 48, "bgr48le", np.uint16)
    flare("render", SCRIPT, "-o", tmp / "layer.png", "--flare-only", "--size", "64x48", "--light", "0.9,0.9")
    from conftest import read_png
    dark = read_png(tmp / "layer.png") == 0
    assert dark.any() and not dark.all()
    np.testing.assert_array_equal(out[:, dark], src[:, dark])
    assert (out[:, ~dark] >= src[:, ~dark]).all()


@pytest.mark.parametrize("tags", [["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                   "-color_range", "tv"], ["-colorspace", "bt470bg", "-color_range", "pc"], []])
def test_colours_come_back_as_they_went_in(tmp, tags):
    """Frames left dark (intensity 0) come back as the input's within the
    encoder's loss: a matrix or range read one way and written another
    costs some 20 dB."""
    matrix = {"bt709": "bt709", "bt470bg": "bt601"}.get(tags[1] if tags else "", "bt601")
    full = "pc" in tags
    src = clip(tmp / "tagged.mp4", "gradients=size=96x64:rate=25:speed=0.05", *tags, sound=False,
               codec=("-c:v", "libx264", "-pix_fmt", "yuvj420p" if full else "yuv420p", "-vf",
                      f"scale=out_color_matrix={matrix}:out_range={'pc' if full else 'tv'}"))
    (tmp / "dark.csv").write_text("frame,x,y,intensity\n1,0.5,0.5,0\n")
    result = flare("video", SCRIPT, src, "-o", tmp / "out.mp4", "--keys", tmp / "dark.csv", "--crf", "4")
    assert ("no colour matrix tag" in result.stderr) == (not tags)
    a = frames_of(src, 96, 64).astype(float)
    b = frames_of(tmp / "out.mp4", 96, 64).astype(float)
    psnr = 10 * np.log10(255 ** 2 / np.mean((a - b) ** 2))
    assert psnr > 38, psnr
    tagged = probe(tmp / "out.mp4", "stream=color_space,color_range", "v:0")["streams"][0]
    assert tagged == probe(src, "stream=color_space,color_range", "v:0")["streams"][0]
