"""Bitmaps served from memory, and check's diagnostics, which are those of
`flare check`."""

import os
import pathlib
import shutil
import struct
import subprocess
import tempfile

import numpy as np
import pytest

import flarescript
from flarescript import FlareList, Script

from conftest import CORPUS_BITMAPS, EXAMPLE_SCRIPTS, EXAMPLES, blob, build_dir, corpus

BAD_SCRIPT = """sizee 20
drawflare simplespott
setbrightness 0,5
registerflare wide
  wide.bmp
registerflare gone
missing.bmp
registerflare grey
grey8.bmp
registerflare dot
sq6.bmp
drawflare wide
"""


def test_served_bitmaps_paint_as_files_on_disk(corpus_folder, fresh_library, monkeypatch):
    # The corpus again, its scripts held in memory and its bitmaps served
    # from the mapping; paths the mapping lacks are looked up on disk, in the
    # current folder, which has none of them.
    monkeypatch.chdir(corpus_folder)
    empty = corpus_folder / "empty"
    empty.mkdir()
    script = corpus_folder / "scene.flare"
    for index, (text, bgr, light) in enumerate(corpus(seed=29, count=60)):
        script.write_text(text)
        expected = fresh_library().do_flare(script, bgr, light)
        monkeypatch.chdir(empty)
        got = flarescript.render(bgr, Script.from_text(text), light, channels="bgr", files=CORPUS_BITMAPS)
        monkeypatch.chdir(corpus_folder)
        assert np.array_equal(got, expected), (index, text)


def test_served_and_disk_bitmaps_mix(photo, tmp_path):
    (tmp_path / "disk.bmp").write_bytes(blob(13, 5))
    text = "registerflare a\nmemory/a.bmp\nregisterflare b\ndisk.bmp\nsize 50\ndrawflare a\ndrawflare b\n"
    (tmp_path / "memory").mkdir()
    (tmp_path / "memory" / "a.bmp").write_bytes(blob(24, 6))
    (tmp_path / "mixed.flare").write_text(text)
    from_disk = flarescript.render(photo, tmp_path / "mixed.flare")
    (tmp_path / "memory" / "a.bmp").unlink()
    kept = FlareList()
    served = flarescript.render(photo, tmp_path / "mixed.flare", files={"memory/a.bmp": blob(24, 6)},
                                flare_list=kept)
    assert np.array_equal(served, from_disk)
    assert kept.names[4:] == ["a", "b"]
    assert flarescript.check(tmp_path / "mixed.flare", files={"memory/a.bmp": blob(24, 6)}) == []


def flare_check(script):
    """`flare check`'s diagnostics, as (line, message)."""
    tool = build_dir() / "tools" / "flare" / "flare"
    if not tool.is_file():
        pytest.fail(f"{tool} is missing: build the target flare-cli")
    done = subprocess.run([str(tool), "check", str(script)], capture_output=True, text=True)
    assert done.returncode in (0, 1), done.stderr
    prefix = f"{script}:"
    diagnostics = []
    for line in done.stderr.splitlines():
        assert line.startswith(prefix), line
        number, message = line[len(prefix):].split(": warning: ", 1)
        diagnostics.append((int(number), message))
    return diagnostics


@pytest.mark.parametrize("script", EXAMPLE_SCRIPTS + ["bad"], ids=lambda p: getattr(p, "name", p))
def test_check_reports_what_flare_check_does(script, corpus_folder):
    if script == "bad":
        script = corpus_folder / "bad.flare"
        script.write_text(BAD_SCRIPT)
    diagnostics = flarescript.check(script)
    assert diagnostics == flare_check(script)
    if script.name == "bad.flare":
        assert [line for line, _ in diagnostics] == [1, 2, 3, 5, 7, 9, 12]
        assert "'sizee'" in diagnostics[0][1] and "not square" in diagnostics[3][1]


def test_check_with_served_bitmaps_reports_their_refusals(corpus_folder, tmp_path):
    # The same bitmaps from memory give the same diagnostics as on disk;
    # a refused one registers nothing, so drawing it finds no element.
    (corpus_folder / "bad.flare").write_text(BAD_SCRIPT)
    on_disk = flarescript.check(corpus_folder / "bad.flare")
    in_memory = flarescript.check(Script.from_text(BAD_SCRIPT, folder=tmp_path), files=CORPUS_BITMAPS)
    assert in_memory == on_disk
    kept = FlareList()
    flarescript.render(np.zeros((8, 8, 3), np.uint8), Script.from_text(BAD_SCRIPT), files=CORPUS_BITMAPS,
                       flare_list=kept)
    assert kept.names[4:] == ["dot"]


def header(width, height, bits=24, size=None, offset=54):
    """A BMP file and info header, the pixels left to the caller."""
    return struct.pack("<2sIHHIIiiHHIIiiII", b"BM", size or 54, 0, 0, offset, 40, width, height, 1,
                       bits, 0, 0, 2835, 2835, 0, 0)


# Bitmaps from memory that the reader must refuse without reading past
# their bytes: (what, bytes).
HOSTILE_BITMAPS = [
    ("nothing", b""),
    ("signature only", b"BM"),
    ("header cut short", header(8, 8)[:30]),
    ("no pixels", header(8, 8)),
    ("pixels cut short", header(8, 8) + bytes(100)),
    ("huge square", header(100000, 100000) + bytes(64)),
    ("negative side", header(-8, -8) + bytes(8 * 8 * 3)),
    ("pixels past the end", header(4, 4, offset=1 << 30) + bytes(48)),
    ("random bytes", bytes(np.random.default_rng(1).integers(0, 256, 300, dtype=np.uint8))),
]


@pytest.mark.parametrize("what, data", HOSTILE_BITMAPS, ids=[h[0] for h in HOSTILE_BITMAPS])
def test_refused_bitmaps_from_memory_register_nothing(what, data):
    text = "registerflare odd\nodd.bmp\nsize 50\ndrawflare odd\n"
    kept = FlareList()
    image = np.full((16, 16, 3), 50, np.uint8)
    assert np.array_equal(flarescript.render(image, Script.from_text(text), files={"odd.bmp": data},
                                             flare_list=kept), image)
    assert kept.names == list(flarescript.BUILT_IN_NAMES)
    diagnostics = flarescript.check(Script.from_text(text), files={"odd.bmp": data})
    assert [line for line, _ in diagnostics] == [2, 4]
    assert "nothing registered" in diagnostics[0][1]


def test_check_raises_for_a_missing_script(tmp_path):
    with pytest.raises(FileNotFoundError):
        flarescript.check(tmp_path / "none.flare")
    with pytest.raises(TypeError, match="mapping"):
        flarescript.check(EXAMPLES / "sun.flare", files=["sq6.bmp"])


def test_an_unreadable_script_raises_permission_error():
    # Run where the script cannot be read: in a child that drops to an
    # unprivileged user when the tests run as root (root reads every file),
    # in a folder that user may enter, so that only the file is refused.
    folder = pathlib.Path(tempfile.mkdtemp())
    folder.chmod(0o755)
    script = folder / "locked.flare"
    script.write_text("size 20\ndrawflare simplespot\n")
    script.chmod(0)
    pid = os.fork()
    if pid == 0:
        failed = 1
        try:
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
            image = np.zeros((8, 8, 3), np.uint8)
            for call in (lambda: flarescript.render(image, script), lambda: flarescript.check(script)):
                try:
                    call()
                    break
                except PermissionError as error:
                    assert error.filename == str(script)
            else:
                failed = 0
        finally:
            os._exit(failed)
    _, status = os.waitpid(pid, 0)
    shutil.rmtree(folder)
    assert os.waitstatus_to_exitcode(status) == 0
