"""Every pixel layout the module takes paints the same flare: RGB, BGR,
RGBA, BGRA, Pillow images, non-contiguous views, and each way of giving
the output."""

import numpy as np
import pytest
from PIL import Image

import flarescript

from conftest import EXAMPLES

SCRIPT = EXAMPLES / "colours.flare"
LIGHT = (0.3, 0.4)


@pytest.fixture
def expected(photo):
    """The reference: the BGR array painted in place, the library's own layout."""
    bgr = np.ascontiguousarray(photo[..., ::-1])
    flarescript.render(bgr, SCRIPT, LIGHT, channels="bgr", out=bgr)
    return bgr[..., ::-1]


@pytest.fixture
def alpha(photo):
    return np.random.default_rng(3).integers(0, 256, photo.shape[:2] + (1,), dtype=np.uint8)


def as_rgb(result, layout):
    """The RGB part of a result in the given layout."""
    a = np.asarray(result)
    return a[..., 2::-1] if layout.startswith("bgr") else a[..., :3]


LAYOUTS = {
    "rgb": lambda p, a: (p.copy(), {}),
    "bgr": lambda p, a: (np.ascontiguousarray(p[..., ::-1]), {"channels": "bgr"}),
    "rgba": lambda p, a: (np.concatenate([p, a], axis=-1), {}),
    "bgra": lambda p, a: (np.concatenate([p[..., ::-1], a], axis=-1), {"channels": "bgr"}),
    "pillow-rgb": lambda p, a: (Image.fromarray(p, "RGB"), {}),
    "pillow-rgba": lambda p, a: (Image.fromarray(np.concatenate([p, a], axis=-1), "RGBA"), {}),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_layouts_paint_the_same_flare_and_keep_alpha(layout, photo, alpha, expected):
    image, options = LAYOUTS[layout](photo, alpha)
    before = np.array(image)
    result = flarescript.render(image, SCRIPT, LIGHT, **options)
    assert type(result) is type(image)
    assert np.array_equal(np.asarray(image), before), "the input must stay untouched"
    assert np.array_equal(as_rgb(result, layout), expected)
    if before.shape[-1] == 4:
        assert np.array_equal(np.asarray(result)[..., 3:], alpha)
    if isinstance(image, Image.Image):
        assert result.mode == image.mode and result.size == image.size


@pytest.mark.parametrize("layout", ["rgb", "bgr", "rgba", "bgra"])
def test_in_place_and_into_out(layout, photo, alpha, expected):
    image, options = LAYOUTS[layout](photo, alpha)
    out = np.zeros_like(image)
    assert flarescript.render(image, SCRIPT, LIGHT, out=out, **options) is out
    assert np.array_equal(as_rgb(out, layout), expected)
    assert flarescript.render(image, SCRIPT, LIGHT, out=image, **options) is image
    assert np.array_equal(image, out)
    if image.shape[-1] == 4:
        assert np.array_equal(image[..., 3:], alpha)


VIEWS = {
    "reversed rows": lambda a: a[::-1],
    "every other column": lambda a: a[:, ::2],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "channels of a wider array": lambda a: np.concatenate([a, a], axis=-1)[..., 1:4],
    "fortran order": lambda a: np.asfortranarray(a),
}


@pytest.mark.parametrize("view", VIEWS)
def test_non_contiguous_inputs_are_copied(view, photo):
    image = VIEWS[view](photo)
    before = image.copy()
    result = flarescript.render(image, SCRIPT, LIGHT)
    assert np.array_equal(image, before)
    assert result.flags.c_contiguous
    assert np.array_equal(result, flarescript.render(np.ascontiguousarray(image), SCRIPT, LIGHT))


def test_out_overlapping_the_image_reads_the_original_pixels(photo):
    # out is the image shifted by one row: painting it must not read pixels
    # that it has already written.
    canvas = np.concatenate([photo, photo[:1]], axis=0)
    image, out = canvas[1:], canvas[:-1]
    expected = flarescript.render(image.copy(), SCRIPT, LIGHT)
    flarescript.render(image, SCRIPT, LIGHT, out=out)
    assert np.array_equal(out, expected)


@pytest.mark.parametrize("shape", [(0, 0, 3), (0, 9, 4), (9, 0, 3), (1, 1, 3)])
def test_degenerate_images(shape):
    image = np.full(shape, 40, np.uint8)
    assert flarescript.render(image, SCRIPT, LIGHT).shape == shape
