"""RandomFlare: reproducible from its seed and an index in any process and
for any number of threads, its brightness and tint a rewrite of the
script's own lines that `flare render` reproduces, and refusing what it
cannot do."""

import gc
import multiprocessing
import os
import pickle
import subprocess

import numpy as np
import pytest
import torch  # installed by scripts/install-deps.sh
from PIL import Image

import flarescript
from flarescript import Script
from flarescript.augment import RandomFlare, worker_init_fn

from conftest import EXAMPLE_SCRIPTS, EXAMPLES, build_dir

RICH = dict(p=0.8, light_region=(-0.3, -0.2, 1.2, 0.9), brightness=(0.4, 1.6),
            tint_range=((0.5, 0.6, 0.4), (1.0, 1.0, 1.0)))


def images(count, seed=11, shape=(40, 56, 3)):
    return np.random.default_rng(seed).integers(0, 256, (count,) + shape, dtype=np.uint8)


def _render_indices(transform_bytes, batch, indices):
    transform = pickle.loads(transform_bytes)
    return [transform(batch[i], index=i) for i in indices]


def test_an_index_gives_the_same_flare_in_any_process_and_thread_count():
    transform = RandomFlare(EXAMPLE_SCRIPTS, seed=np.random.SeedSequence(1234), **RICH)
    batch = images(24)
    one = transform.batch(batch, threads=1)
    assert np.array_equal(transform.batch(batch, threads=5), one)
    # Out of order, one at a time, and in spawned processes from a pickle.
    for i in (17, 3, 3, 0):
        assert np.array_equal(transform(batch[i], index=i), one[i])
    with multiprocessing.get_context("spawn").Pool(2) as pool:
        parts = pool.starmap(_render_indices, [(pickle.dumps(transform), batch, range(0, 24, 2)),
                                               (pickle.dumps(transform), batch, range(1, 24, 2))])
    assert np.array_equal(np.stack(parts[0]), one[0::2])
    assert np.array_equal(np.stack(parts[1]), one[1::2])
    # Some drew no flare (p), some drew one, and they differ.
    drawn = [not np.array_equal(a, b) for a, b in zip(one, batch)]
    assert 0 < sum(drawn) < len(drawn)
    assert len({o.tobytes() for o in one}) > 12


def test_streams_without_index_repeat_per_seed_and_differ_per_worker():
    image = images(1)[0]
    a, b = (RandomFlare(EXAMPLE_SCRIPTS[:2], seed=5, **dict(RICH, p=1)) for _ in range(2))
    assert [a.draw() for _ in range(6)] == [b.draw() for _ in range(6)]
    c = RandomFlare(EXAMPLE_SCRIPTS[:2], seed=6, **dict(RICH, p=1))
    assert [a.draw() for _ in range(6)] != [c.draw() for _ in range(6)]
    # worker_init_fn gives each worker its own stream, the same in every run.
    streams = {}
    for worker in (0, 1, 0):
        worker_init_fn(worker)
        streams.setdefault(worker, []).append([a.draw() for _ in range(4)])
    assert streams[0][0] == streams[0][1] != streams[1][0]
    # An index never depends on the stream.
    assert np.array_equal(a(image, index=3), c(image, index=3)) is False
    assert np.array_equal(a(image, index=3), b(image, index=3))


def flare_render(script_text, folder, light, picture, tmp_path):
    """`flare render` of the recorded script, saved beside the bitmaps it names."""
    tool = build_dir() / "tools" / "flare" / "flare"
    if not tool.is_file():
        pytest.fail(f"{tool} is missing: build the target flare-cli")
    work = tmp_path / "replay"
    work.mkdir(exist_ok=True)
    if folder is not None and not (work / "elements").exists():
        (work / "elements").symlink_to(EXAMPLES / "elements")
    (work / "drawn.flare").write_text(script_text, errors="surrogateescape")
    Image.fromarray(picture).save(work / "in.png")
    done = subprocess.run([str(tool), "render", str(work / "drawn.flare"), str(work / "in.png"),
                           "-o", str(work / "out.png"), "--light", f"{light[0]!r},{light[1]!r}"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return np.asarray(Image.open(work / "out.png"))


@pytest.mark.parametrize("script", EXAMPLE_SCRIPTS, ids=lambda p: p.name)
def test_recorded_parameters_reproduce_through_flare_render(script, tmp_path):
    transform = RandomFlare(script, seed=99, p=1, light_region=(-0.2, -0.2, 1.2, 1.2),
                            brightness=(0.3, 1.8), tint=[(1, 0.5, 0.25), (0.3, 0.9, 1)])
    picture = images(1, shape=(72, 96, 3))[0]
    for index in range(3):
        out, params = transform(picture, index=index, return_params=True)
        assert set(params) >= {"script", "light", "light_px", "script_lights", "brightness", "tint"}
        replayed = flare_render(params["script"], params["folder"], params["light"], picture, tmp_path)
        assert np.array_equal(replayed, out), index
        x, y = params["light"]
        assert params["light_px"] == (float(np.float32(96 * x)), float(np.float32(72 * y)))


# Lines the rewrite must treat as the library does, and the script a
# brightness of 0.5 and a tint of (0.5, 1, 0.25) must become (values exact in
# binary, so the hand-written expectation is exact).
TRICKY = """setbrightness 0.8
color 1 0.5 0.5
size 40
drawflare simplespot
setbrightness +0.5
setbrightness -0.25
setbrightness  -0.5
setbrightness\t4
{ color 0 0 0
  setbrightness 9 }
color 0.5
; color 0 0 0
location axis 0.6
drawflare reversespot
setlightlocation 0.25 0.75
setbrightness +1
color 1 1 1,5
location axis 1.2
setrotation axis 0
drawflare pentagonspot
setlightlocation 0.5
size 20
drawflare thinhalo
"""
HALVED = """setbrightness 0.5
color 0.5 1 0.25
setbrightness 0.4
color 0.5 0.5 0.125
size 40
drawflare simplespot
setbrightness +0.25
setbrightness -0.125
setbrightness  -0.25
setbrightness\t4
{ color 0 0 0
  setbrightness 9 }
color 0.25
; color 0 0 0
location axis 0.6
drawflare reversespot
setlightlocation 0.25 0.75
setbrightness +0.5
color 0.5 1 0.25
location axis 1.2
setrotation axis 0
drawflare pentagonspot
setlightlocation 0.5
size 20
drawflare thinhalo
"""


def test_brightness_and_tint_rewrite_the_lines_the_library_runs():
    picture = images(1, shape=(60, 80, 3))[0]
    transform = RandomFlare(TRICKY, seed=1, light_region=(0.3, 0.2, 0.3, 0.2), brightness=(0.5, 0.5),
                            tint=[(0.5, 1, 0.25)])
    out, params = transform(picture, index=0, return_params=True)
    light = (float(np.float32(0.3)), float(np.float32(0.2)))
    assert params["light"] == light and params["brightness"] == 0.5
    assert params["script_lights"] == [(0.25, 0.75), (0.5, 0.75)]
    with Script.from_text(HALVED) as expected:
        assert np.array_equal(out, flarescript.render(picture, expected, light))
    # A factor of 1 and no tint leave the script's bytes as they were.
    plain = RandomFlare(TRICKY, seed=1, light_region=(0.3, 0.2, 0.3, 0.2))
    with Script.from_text(TRICKY) as original:
        assert np.array_equal(plain(picture, index=4), flarescript.render(picture, original, light))


BAD = [
    (dict(scripts=[]), ValueError, "at least one"),
    (dict(scripts=[3]), TypeError, "paths, texts or Script"),
    (dict(p=1.5), ValueError, "probability"),
    (dict(brightness=(2, 1)), ValueError, "low <= high"),
    (dict(light_region=(0, 0, 1)), ValueError, "x0, y0, x1, y1"),
    (dict(tint=[(1, 1)]), ValueError, "triples"),
    (dict(tint=[(1, 1, 1)], tint_range=((0, 0, 0), (1, 1, 1))), ValueError, "not both"),
    (dict(weights=[1, 2]), ValueError, "one non-negative number per script"),
    (dict(seed="7"), TypeError, "SeedSequence"),
    (dict(scripts=["setbrightness 1\n" + "; " + "x" * 400 + "\n"]), ValueError, "299"),
    (dict(colour=(1, 1, 1)), TypeError, "unexpected keyword"),
]


@pytest.mark.parametrize("arguments, error, words", BAD, ids=[str(sorted(b[0])) for b in BAD])
def test_bad_arguments_are_refused(arguments, error, words):
    arguments = {"scripts": EXAMPLES / "sun.flare", **arguments}
    with pytest.raises(error, match=words):
        RandomFlare(**arguments)


def test_p_and_weights_choose():
    picture = images(1)[0]
    never = RandomFlare(EXAMPLES / "sun.flare", p=0)
    out, params = never(picture, return_params=True)
    assert out is picture and params is None
    with pytest.raises(ValueError, match="non-negative"):
        never(picture, index=-1)
    only_second = RandomFlare([EXAMPLES / "sun.flare", EXAMPLES / "classic.flare"], weights=[0, 1], seed=3)
    with open(EXAMPLES / "classic.flare") as f:
        classic = f.read()
    assert all(classic.splitlines()[0] in only_second(picture, index=i, return_params=True)[1]["script"]
               for i in range(8))


def test_pairs_are_the_flared_image_and_its_flare_alone():
    picture = images(1, shape=(50, 64, 3))[0]
    transform = RandomFlare([EXAMPLES / "custom.flare", EXAMPLES / "anamorphic.flare"], seed=4, p=0.6)
    kinds = set()
    for index in range(8):
        flared, layer, params = transform.pair(picture, index=index, return_params=True)
        assert np.array_equal(flared, transform(picture, index=index))
        kinds.add(params is None)
        if params is None:
            assert not layer.any()
            continue
        with Script.from_text(params["script"].encode("utf-8", "surrogateescape"),
                              folder=params["folder"]) as drawn:
            assert np.array_equal(layer, flarescript.render(picture, drawn, params["light"], flare_only=True))
    assert kinds == {True, False}


def test_threads_that_end_leave_no_files_open():
    # Each rendering thread holds a memory file for its scripts; it goes
    # with the thread.
    transform = RandomFlare(EXAMPLES / "classic.flare", seed=2)
    pictures = list(images(12, shape=(16, 16, 3)))
    transform.batch(pictures, threads=4)
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(5):
        transform.batch(pictures, threads=4)
    gc.collect()
    assert len(os.listdir("/proc/self/fd")) <= before


def test_the_bitmaps_travel_with_the_transform(tmp_path):
    # Read once, when the transform is made: a worker needs no disk.
    (tmp_path / "elements").mkdir()
    for bitmap in (EXAMPLES / "elements").iterdir():
        (tmp_path / "elements" / bitmap.name).write_bytes(bitmap.read_bytes())
    (tmp_path / "custom.flare").write_bytes((EXAMPLES / "custom.flare").read_bytes())
    transform = RandomFlare(tmp_path / "custom.flare", seed=6)
    picture = images(1, shape=(64, 64, 3))[0]
    before = transform(picture, index=1)
    shipped = pickle.dumps(transform)
    for bitmap in (tmp_path / "elements").iterdir():
        bitmap.unlink()
    assert np.array_equal(pickle.loads(shipped)(picture, index=1), before)
    assert np.array_equal(RandomFlare(EXAMPLES / "custom.flare", seed=6)(picture, index=1), before)


def test_forked_workers_write_scripts_of_their_own():
    # Fork-mode DataLoader workers inherit the parent's memory file for
    # scripts; a child must not write its scripts where the parent writes.
    transform = RandomFlare(EXAMPLE_SCRIPTS, seed=12, brightness=(0.5, 1.5))
    batch = images(40)
    expected = [transform(b, index=i) for i, b in enumerate(batch)]
    loader = torch.utils.data.DataLoader(_Indexed(transform, batch), batch_size=None, num_workers=2,
                                         multiprocessing_context="fork")
    for i, got in enumerate(loader):
        transform(batch[0], index=0)  # the parent writes its own scripts meanwhile
        assert np.array_equal(got.numpy(), expected[i]), i


class _Indexed:
    def __init__(self, transform, batch):
        self.transform, self.batch = transform, batch

    def __len__(self):
        return len(self.batch)

    def __getitem__(self, i):
        return torch.from_numpy(self.transform(self.batch[i], index=i))
