"""The images people have: float arrays, torch tensors, gray pictures and
batches give the bytes of the 8-bit render, flare-only layers and pairs are
the renders they stand for, and banded threads change no byte."""

import subprocess

import numpy as np
import pytest
import torch  # installed by scripts/install-deps.sh
from PIL import Image

import flarescript

from conftest import EXAMPLE_SCRIPTS, EXAMPLES, build_dir


SCRIPT = EXAMPLES / "classic.flare"
LIGHT = (0.3, 0.35)


@pytest.fixture
def picture():
    return np.random.default_rng(5).integers(0, 256, (45, 70, 3), dtype=np.uint8)


def test_flare_only_and_pairs_are_the_renders_they_stand_for(picture):
    rgba = np.dstack([picture, np.arange(45 * 70, dtype=np.uint32).reshape(45, 70, 1).astype(np.uint8)])
    for script in EXAMPLE_SCRIPTS:
        for image in (picture, rgba):
            black = np.zeros_like(image)
            black[..., 3:] = image[..., 3:]
            layer = flarescript.render(image, script, LIGHT, flare_only=True)
            assert np.array_equal(layer, flarescript.render(black, script, LIGHT)), script.name
            for channels in ("rgb", "bgr"):
                flared, paired = flarescript.render_pair(image, script, LIGHT, channels=channels)
                assert np.array_equal(flared, flarescript.render(image, script, LIGHT, channels=channels))
                assert np.array_equal(paired, flarescript.render(image, script, LIGHT, channels=channels,
                                                                 flare_only=True)), (script.name, channels)
    # The layer screened back onto the picture is the render but for 8-bit
    # rounding where elements overlap.
    flared, layer = flarescript.render_pair(picture, SCRIPT, LIGHT)
    screened = 255 - (255 - picture.astype(int)) * (255 - layer.astype(int)) // 255
    assert np.abs(screened - flared.astype(int)).max() <= 3


def test_float_images_change_only_where_the_flare_falls(picture):
    for dtype in (np.float32, np.float64):
        image = (picture / 255.0).astype(dtype)
        out = flarescript.render(image, SCRIPT, LIGHT)
        layer = flarescript.render(picture, SCRIPT, LIGHT, flare_only=True)
        assert out.dtype == dtype and out.shape == image.shape
        untouched = layer == 0
        assert untouched.any() and (~untouched).any()
        assert np.array_equal(out[untouched], image[untouched])
        expected = image.astype(np.float64) + layer / 255.0 * (1 - image.astype(np.float64))
        assert np.array_equal(out, expected.astype(dtype))
        # Within a level or so of the 8-bit render in place.
        eight = flarescript.render(picture, SCRIPT, LIGHT)
        assert np.abs(out * 255.0 - eight).max() <= 3
        assert np.array_equal(flarescript.render(image, SCRIPT, LIGHT, flare_only=True),
                              (layer / 255.0).astype(dtype))


def test_tensors_in_either_layout_paint_as_arrays(picture):
    expected = flarescript.render(picture, SCRIPT, LIGHT)
    hwc = torch.from_numpy(picture.copy())
    for tensor, layout, back in [(hwc.permute(2, 0, 1), None, lambda t: t.permute(1, 2, 0)),
                                 (hwc, "hwc", lambda t: t),
                                 (hwc.permute(2, 0, 1).contiguous(), "chw", lambda t: t.permute(1, 2, 0))]:
        out = flarescript.render(tensor, SCRIPT, LIGHT, layout=layout)
        assert isinstance(out, torch.Tensor) and out.shape == tensor.shape and out.dtype == torch.uint8
        assert np.array_equal(back(out).numpy(), expected)
    as_float = hwc.permute(2, 0, 1).float() / 255
    out = flarescript.render(as_float, SCRIPT, LIGHT)
    assert out.dtype == torch.float32
    assert np.array_equal(out.permute(1, 2, 0).numpy(),
                          flarescript.render(picture.astype(np.float32) / 255, SCRIPT, LIGHT))


def test_batches_give_each_images_render_for_any_thread_count(picture):
    rng = np.random.default_rng(8)
    batch = rng.integers(0, 256, (7,) + picture.shape, dtype=np.uint8)
    scripts = [EXAMPLE_SCRIPTS[i % len(EXAMPLE_SCRIPTS)] for i in range(7)]
    lights = rng.uniform(-0.2, 1.2, (7, 2))
    expected = np.stack([flarescript.render(b, s, l) for b, s, l in zip(batch, scripts, lights)])
    for threads in (1, 3, None):
        assert np.array_equal(flarescript.render_batch(batch, scripts, lights, threads=threads), expected)
    tensor = torch.from_numpy(batch).permute(0, 3, 1, 2)
    out = flarescript.render_batch(tensor, scripts, lights, threads=2)
    assert np.array_equal(out.permute(0, 2, 3, 1).numpy(), expected)
    listed = flarescript.render_batch(list(batch), scripts, lights)
    assert isinstance(listed, list) and np.array_equal(np.stack(listed), expected)
    one_light = flarescript.render_batch(batch, SCRIPT, LIGHT)
    assert np.array_equal(one_light[4], flarescript.render(batch[4], SCRIPT, LIGHT))


def test_banded_threads_change_no_byte():
    image = np.random.default_rng(2).integers(0, 256, (301, 257, 4), dtype=np.uint8)
    for script in EXAMPLE_SCRIPTS:
        one = flarescript.render(image, script, (0.7, 0.2), threads=1)
        for threads in (2, 5, None):
            assert np.array_equal(flarescript.render(image, script, (0.7, 0.2), threads=threads), one)


def test_gray_images_are_refused_or_replicated(picture):
    gray = picture[..., 1]
    rgb = np.repeat(gray[..., None], 3, axis=-1)
    expected = flarescript.render(rgb, SCRIPT, LIGHT)
    for image in (gray, gray[..., None], Image.fromarray(gray), torch.from_numpy(gray.copy())[None]):
        with pytest.raises(ValueError, match="convert to RGB"):
            flarescript.render(image, SCRIPT, LIGHT)
        out = flarescript.render(image, SCRIPT, LIGHT, gray="replicate")
        out = np.asarray(out) if not isinstance(out, torch.Tensor) else out.permute(1, 2, 0).numpy()
        assert np.array_equal(out, expected)


BAD_IMAGES = [
    ("meta tensor", lambda: torch.zeros((3, 4, 5), device="meta"), ValueError, "cpu()"),
    ("int tensor", lambda: torch.zeros((3, 4, 5), dtype=torch.int32), TypeError, "uint8"),
    ("float above 1", lambda: np.full((4, 5, 3), 1.5, np.float32), ValueError, "[0, 1]"),
    ("float NaN", lambda: np.full((4, 5, 3), np.nan), ValueError, "[0, 1]"),
    ("two-channel tensor", lambda: torch.zeros((2, 4, 5), dtype=torch.uint8), ValueError, "3 or 4 channels"),
    ("gray word", lambda: np.zeros((4, 5), np.uint8), ValueError, "gray"),
]


@pytest.mark.parametrize("what, make, error, words", BAD_IMAGES, ids=[b[0] for b in BAD_IMAGES])
def test_bad_images_say_what_to_do(what, make, error, words):
    with pytest.raises(error) as raised:
        flarescript.render(make(), SCRIPT, LIGHT, gray="stretch" if what == "gray word" else None)
    assert words in str(raised.value)


def test_flare_only_is_the_tools_flare_only(picture, tmp_path):
    tool = build_dir() / "tools" / "flare" / "flare"
    if not tool.is_file():
        pytest.fail(f"{tool} is missing: build the target flare-cli")
    Image.fromarray(picture).save(tmp_path / "in.png")
    for script in EXAMPLE_SCRIPTS:
        done = subprocess.run([str(tool), "render", str(script), str(tmp_path / "in.png"), "-o",
                               str(tmp_path / "layer.png"), "--light", "0.3,0.35", "--flare-only"],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        assert np.array_equal(np.asarray(Image.open(tmp_path / "layer.png").convert("RGB")),
                              flarescript.render(picture, script, LIGHT, flare_only=True)), script.name
