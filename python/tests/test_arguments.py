"""Bad arguments raise the documented exception, naming what was expected,
and leave every array untouched."""

import os

import numpy as np
import pytest
from PIL import Image

import flarescript
from flarescript import _native

from conftest import EXAMPLES

SCRIPT = EXAMPLES / "sun.flare"
IMAGE = np.zeros((4, 5, 3), np.uint8)


def readonly():
    a = np.zeros((4, 5, 3), np.uint8)
    a.flags.writeable = False
    return a


# (what, arguments for render, exception, words the message must hold)
CASES = [
    ("a list", dict(image=[[[0, 0, 0]]]), TypeError, "NumPy uint8"),
    ("half-float pixels", dict(image=np.zeros((4, 5, 3), np.float16)), TypeError, "uint8"),
    ("two dimensions", dict(image=np.zeros((4, 5), np.uint8)), ValueError, "(H, W, 3)"),
    ("two channels", dict(image=np.zeros((4, 5, 2), np.uint8)), ValueError, "(H, W, 3)"),
    ("grey Pillow image", dict(image=Image.new("L", (5, 4))), ValueError, "RGB or RGBA"),
    ("Pillow with bgr", dict(image=Image.new("RGB", (5, 4)), channels="bgr"), ValueError, "rgb"),
    ("Pillow with out", dict(image=Image.new("RGB", (5, 4)), out=IMAGE.copy()), TypeError, "NumPy"),
    ("channels rgba", dict(channels="rgba"), ValueError, "'rgb' or 'bgr'"),
    ("one light number", dict(light=(0.5,)), TypeError, "pair"),
    ("light of text", dict(light=("0.5", 0.5)), TypeError, "real numbers"),
    ("light None", dict(light=None), TypeError, "pair"),
    ("script number", dict(script=3), TypeError, "path or a Script"),
    ("missing script", dict(script=EXAMPLES / "no-such.flare"), FileNotFoundError, "no-such.flare"),
    ("script folder", dict(script=EXAMPLES), IsADirectoryError, "folder"),
    ("script with NUL", dict(script="a\0b"), ValueError, "null"),
    ("out of other shape", dict(out=np.zeros((5, 4, 3), np.uint8)), ValueError, "shape"),
    ("out of other dtype", dict(out=np.zeros((4, 5, 3), np.int16)), TypeError, "uint8"),
    ("out not contiguous", dict(out=np.zeros((4, 10, 3), np.uint8)[:, ::2]), ValueError, "contiguous"),
    ("out read-only", dict(out=readonly()), ValueError, "read-only"),
    ("files a list", dict(files=[("a.bmp", b"")]), TypeError, "mapping"),
    ("files of text", dict(files={"a.bmp": "BM"}), TypeError, "bytes"),
    ("files keyed by number", dict(files={1: b"BM"}), TypeError, "paths"),
    ("flare_list a list", dict(flare_list=[]), TypeError, "FlareList"),
]


@pytest.mark.parametrize("what, arguments, error, words", CASES, ids=[c[0] for c in CASES])
def test_bad_arguments(what, arguments, error, words):
    arguments = {"image": IMAGE.copy(), "script": SCRIPT, **arguments}
    image, script = arguments.pop("image"), arguments.pop("script")
    before = np.array(image)
    with pytest.raises(error) as raised:
        flarescript.render(image, script, **arguments)
    assert words.lower() in str(raised.value).lower()
    assert np.array_equal(np.asarray(image), before)


# check() takes the same script and files as render, and refuses them alike.
CHECK_CASES = [c for c in CASES if set(c[1]) <= {"script", "files"}]


@pytest.mark.parametrize("what, arguments, error, words", CHECK_CASES, ids=[c[0] for c in CHECK_CASES])
def test_bad_check_arguments(what, arguments, error, words):
    arguments = {"script": SCRIPT, **arguments}
    with pytest.raises(error) as raised:
        flarescript.check(arguments.pop("script"), **arguments)
    assert words.lower() in str(raised.value).lower()


def native_arguments(**changes):
    arguments = dict(source=IMAGE, target=IMAGE.copy(), rgb=True, script=os.fsencode(SCRIPT),
                     base_folder=None, light_x=0.5, light_y=0.5, shared=None, files=None)
    arguments.update(changes)
    return arguments


# The native layer checks buffers on its own, whoever calls it.
NATIVE_CASES = [
    ("source of floats", dict(source=np.zeros((4, 5, 3), np.float64)), TypeError),
    ("source flat", dict(source=np.zeros(60, np.uint8)), ValueError),
    ("target smaller", dict(target=np.zeros((4, 4, 3), np.uint8)), ValueError),
    ("target of other channels", dict(target=np.zeros((4, 5, 4), np.uint8)), ValueError),
    ("target strided", dict(target=np.zeros((4, 10, 3), np.uint8)[:, ::2]), ValueError),
    ("target read-only", dict(target=readonly()), ValueError),
    ("target bytes", dict(target=bytes(60)), (TypeError, ValueError, BufferError)),
    ("files of text", dict(files={b"a": "b"}), TypeError),
]


@pytest.mark.parametrize("what, changes, error", NATIVE_CASES, ids=[c[0] for c in NATIVE_CASES])
def test_native_layer_refuses_bad_buffers(what, changes, error):
    with pytest.raises(error):
        _native.render(**native_arguments(**changes))


def test_lights_are_rounded_to_the_librarys_floats():
    # Beyond the float range a light is infinitely far, as a 32-bit float
    # holds it; integers and NumPy scalars are numbers like any other.
    image = np.full((20, 30, 3), 60, np.uint8)
    render = lambda light: flarescript.render(image, SCRIPT, light)  # noqa: E731
    assert np.array_equal(render((1e300, 0.5)), render((float("inf"), 0.5)))
    assert np.array_equal(render((1, 0)), render((np.float32(1.0), np.int64(0))))
    assert np.array_equal(render((0.3, 0.3)), render((0.30000001, 0.3)))
    render((0.5, -1e-300))
    with pytest.raises(ValueError, match="NaN"):
        render((float("nan"), 0.5))
