"""The module gives the C library's bytes: DoFlare, loaded through ctypes,
on the same pixels."""

import numpy as np
import pytest

import flarescript

from conftest import EXAMPLE_SCRIPTS, EXAMPLES, corpus

# Small frames with the light inside, outside and on the centre, and one
# larger frame.
FRAMES = [((48, 64), (0.25, 0.3)), ((65, 33), (0.8, -0.1)), ((40, 40), (0.5, 0.5)),
          ((270, 480), (0.3, 0.3))]


@pytest.mark.parametrize("script", EXAMPLE_SCRIPTS, ids=lambda p: p.name)
def test_examples_match_a_freshly_loaded_library(script, fresh_library, monkeypatch):
    # The C library opens bitmap paths relative to the current folder, the
    # module relative to the script's.
    monkeypatch.chdir(EXAMPLES)
    rng = np.random.default_rng(7)
    for (h, w), light in FRAMES:
        bgr = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
        expected = fresh_library().do_flare(script.name, bgr, light)
        got = flarescript.render(bgr, script, light, channels="bgr")
        assert np.array_equal(got, expected), (script.name, (h, w), light)
        assert not np.array_equal(got, bgr)


def test_seeded_corpus_matches_the_library(corpus_folder, fresh_library, monkeypatch):
    # A fresh list per render matches a library's first call; a FlareList
    # matches one loaded library called in the same order, as registrations
    # accumulate and fill the list.
    monkeypatch.chdir(corpus_folder)
    script = corpus_folder / "scene.flare"
    persistent = fresh_library()
    shared = flarescript.FlareList()
    drawn = 0
    for index, (text, bgr, light) in enumerate(corpus(seed=17, count=120)):
        script.write_text(text)
        first_call = fresh_library().do_flare(script.name, bgr, light)
        assert np.array_equal(flarescript.render(bgr, script, light, channels="bgr"), first_call), index
        later_call = persistent.do_flare(script.name, bgr, light)
        got = flarescript.render(bgr, script, light, channels="bgr", flare_list=shared)
        assert np.array_equal(got, later_call), (index, text)
        drawn += not np.array_equal(got, bgr)
    assert len(shared) == flarescript.LIST_CAPACITY
    assert drawn > 70
