"""The tracker on a drawn shot: a bright disc on a known path passes behind
an occluder, a dimmer disc stands still beside its path."""
import csv

import numpy as np
import pytest

from conftest import SCRIPT, flare, frames_of, rendered, write_lossless

W, H, N, R = 160, 90, 30, 6.0
BAR = (82, 106)  # the occluder's columns
DISTRACTOR = (130.0, 72.0)


def centre(i):
    return 20.3 + 4.1 * i, 30.6 + 0.9 * i


def visibility(i):
    x, _ = centre(i)
    if x + R < BAR[0] or x - R > BAR[1]:
        return "full"
    if x - R >= BAR[0] and x + R <= BAR[1]:
        return "hidden"
    return "part"


def shot():
    rng = np.random.default_rng(7)
    yy, xx = np.mgrid[0:H, 0:W]
    frames = np.empty((N, H, W, 3), np.uint8)
    for i in range(N):
        f = (40 + rng.integers(-5, 6, (H, W))).astype(np.uint8)
        f = np.repeat(f[:, :, None], 3, axis=2)
        f[(xx - DISTRACTOR[0]) ** 2 + (yy - DISTRACTOR[1]) ** 2 <= R * R] = 215
        x, y = centre(i)
        f[(xx - x) ** 2 + (yy - y) ** 2 <= R * R] = 255
        f[:, BAR[0]:BAR[1] + 1] = 20
        frames[i] = f
    return frames


@pytest.fixture(scope="module")
def tracked(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("track")
    frames = shot()
    clip = tmp / "shot.mkv"
    write_lossless(clip, frames)
    out, track = tmp / "out.mkv", tmp / "track.csv"
    flare("video", SCRIPT, clip, "-o", out, "--codec", "ffv1", "--track", "--track-export", track)
    with open(track) as f:
        rows = list(csv.DictReader(f))
    return tmp, frames, clip, out, track, rows


def test_the_light_follows_the_disc_and_fades_behind_the_occluder(tracked):
    _, _, _, _, _, rows = tracked
    assert [int(r["frame"]) for r in rows] == list(range(1, N + 1))
    errors = []
    for i, r in enumerate(rows):
        x, y = float(r["x"]) * W, float(r["y"]) * H
        # The distractor is never taken, visible disc or not.
        assert np.hypot(x - centre(i)[0], y - centre(i)[1]) < np.hypot(
            x - DISTRACTOR[0], y - DISTRACTOR[1]), (i, x, y)
        if visibility(i) == "full":
            errors.append(np.hypot(x - centre(i)[0], y - centre(i)[1]))
            assert float(r["intensity"]) == 1.0
        elif visibility(i) == "hidden":
            assert float(r["intensity"]) == 0.0
            # It coasts where the disc goes.
            assert abs(x - centre(i)[0]) < 2 * R
    assert np.median(errors) <= 2 and max(errors) <= 4, errors
    assert float(rows[1]["time"]) == pytest.approx(0.04)


def test_every_frame_is_the_render_of_its_light(tracked):
    """Full intensity is flare render's bytes, none the frame untouched, in
    between the flare alone screened on at that strength."""
    tmp, frames, _, out, _, rows = tracked
    painted = frames_of(out, W, H)
    assert len(painted) == N
    for i, r in enumerate(rows):
        x, y, k = float(r["x"]), float(r["y"]), float(r["intensity"])
        if k == 1:
            expected = rendered(tmp, frames[i], x, y)
        elif k == 0:
            expected = frames[i]
        else:
            a = frames[i].astype(np.float64)
            s = rendered(tmp, np.zeros_like(frames[i]), x, y, flare_only=True) * k
            expected = np.floor(a + s - a * s / 255.0 + 0.5).astype(np.uint8)
        np.testing.assert_array_equal(painted[i], expected, err_msg=f"frame {i + 1}")


def test_the_export_reads_back_as_keys(tracked):
    tmp, _, clip, out, track, _ = tracked
    again = tmp / "again.mkv"
    flare("video", SCRIPT, clip, "-o", again, "--codec", "ffv1", "--keys", track)
    np.testing.assert_array_equal(frames_of(again, W, H), frames_of(out, W, H))


def test_track_only_writes_the_same_track_and_no_video(tracked):
    tmp, _, clip, _, track, _ = tracked
    alone = tmp / "alone.csv"
    flare("video", SCRIPT, clip, "--track", "--track-only", "--track-export", alone)
    assert alone.read_text() == track.read_text()


def test_region_and_start_pick_the_other_source(tmp):
    """The dimmer disc is taken when the search is kept to its corner."""
    frames = shot()[:5]
    clip = tmp / "shot.mkv"
    write_lossless(clip, frames)
    for option in (["--track-region", "0.7,0.6,1,1"], ["--track-start", "0.8,0.8"]):
        track = tmp / "t.csv"
        flare("video", SCRIPT, clip, "--track", "--track-only", "--track-export", track, *option)
        with open(track) as f:
            for r in csv.DictReader(f):
                x, y = float(r["x"]) * W, float(r["y"]) * H
                assert np.hypot(x - DISTRACTOR[0], y - DISTRACTOR[1]) <= 1, (option, x, y)


def test_a_light_leaving_the_picture_keeps_moving_off_it(tmp):
    yy, xx = np.mgrid[0:H, 0:W]
    frames = np.full((12, H, W, 3), 30, np.uint8)
    for i in range(12):
        frames[i][(xx - (120 + 8 * i)) ** 2 + (yy - 45) ** 2 <= R * R] = 255
    clip, track = tmp / "exit.mkv", tmp / "t.csv"
    write_lossless(clip, frames)
    flare("video", SCRIPT, clip, "--track", "--track-only", "--track-export", track)
    with open(track) as f:
        rows = list(csv.DictReader(f))
    xs = [float(r["x"]) * W for r in rows]
    assert xs[-1] > W + 2 * R and all(b > a for a, b in zip(xs, xs[1:]))
    assert all(float(r["intensity"]) == 1 for r in rows)
