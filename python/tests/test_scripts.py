"""Scripts from files and from text, and what an element list keeps."""

import numpy as np
import pytest

import flarescript
from flarescript import FlareList, Script

from conftest import EXAMPLES, blob

BUILT_INS = list(flarescript.BUILT_IN_NAMES)


def test_text_scripts_paint_as_their_files_do(photo, tmp_path, monkeypatch):
    text = (EXAMPLES / "custom.flare").read_bytes()
    expected = flarescript.render(photo, EXAMPLES / "custom.flare")
    with Script.from_text(text, folder=EXAMPLES) as script:
        assert np.array_equal(flarescript.render(photo, script), expected)
        assert np.array_equal(flarescript.render(photo, script), expected), "read again"
    with pytest.raises(ValueError, match="close"):
        flarescript.render(photo, script)
    # Without a folder, relative paths are the current folder's, as for the
    # C library; str text is UTF-8.
    monkeypatch.chdir(tmp_path)
    assert not np.array_equal(flarescript.render(photo, Script.from_text(text.decode())), expected)
    monkeypatch.chdir(EXAMPLES)
    assert np.array_equal(flarescript.render(photo, Script.from_text(text.decode())), expected)
    (tmp_path / "copy.flare").write_bytes(text)
    assert np.array_equal(flarescript.render(photo, Script(tmp_path / "copy.flare", folder=EXAMPLES)),
                          expected)


def test_relative_bitmaps_resolve_against_the_script_folder(photo, tmp_path, monkeypatch):
    (tmp_path / "elements").mkdir()
    (tmp_path / "elements" / "dot.bmp").write_bytes(blob(13, 1))
    (tmp_path / "dot.flare").write_text("registerflare dot\nelements/dot.bmp\nsize 70\ndrawflare dot\n")
    drawn = flarescript.render(photo, tmp_path / "dot.flare")
    assert not np.array_equal(drawn, photo)
    monkeypatch.chdir(EXAMPLES)
    assert np.array_equal(flarescript.render(photo, tmp_path / "dot.flare"), drawn)
    # Opened as written, from the current folder, which has no such bitmap.
    assert np.array_equal(flarescript.render(photo, Script(tmp_path / "dot.flare", folder=None)), photo)


def test_lists_fresh_by_default_and_kept_by_a_flare_list(photo, tmp_path):
    for side in (6, 24):
        (tmp_path / f"sq{side}.bmp").write_bytes(blob(side, side))
    first = Script.from_text("registerflare dot\nsq6.bmp\n", folder=tmp_path)
    second = Script.from_text("registerflare dot\nsq24.bmp\nsize 80\ndrawflare dot\n", folder=tmp_path)
    alone = flarescript.render(photo, second)
    flarescript.render(photo, first)
    assert np.array_equal(flarescript.render(photo, second), alone), "no call depends on an earlier one"

    kept = FlareList()
    assert kept.names == []
    flarescript.render(photo, first, flare_list=kept)
    assert kept.names == BUILT_INS + ["dot"]
    # The first element registered under a name stays the one drawn.
    later = flarescript.render(photo, second, flare_list=kept)
    assert not np.array_equal(later, alone)
    assert np.array_equal(later, flarescript.render(
        photo, Script.from_text("registerflare dot\nsq6.bmp\nsize 80\ndrawflare dot\n", folder=tmp_path)))
    for _ in range(60):
        flarescript.render(photo, first, flare_list=kept)
    assert len(kept) == flarescript.LIST_CAPACITY == 50
    assert kept.names == BUILT_INS + ["dot"] * (flarescript.LIST_CAPACITY - len(BUILT_INS))
