"""The cache of decoded bitmaps: invisible in the bytes, following files as
they change, bounded, and safe under threads."""

import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import flarescript
from flarescript import FlareList, Script

from conftest import blob


@pytest.fixture
def cache():
    """A cleared cache with its default bound, restored afterwards."""
    limit = flarescript.cache_info()["limit_bytes"]
    flarescript.clear_cache()
    yield flarescript
    flarescript.set_cache_limit(limit)
    flarescript.clear_cache()


def drawing(count):
    """Draws elements e0 .. e(count - 1)."""
    lines = []
    for i in range(count):
        lines += [f"size {20 + 9 * i}", f"location axis {0.2 * i}", f"drawflare e{i}"]
    return "\n".join(lines) + "\n"


def registering(names):
    """Registers each bitmap as e0, e1, ... and draws them."""
    lines = []
    for i, name in enumerate(names):
        lines += [f"registerflare e{i}", name]
    return "\n".join(lines) + "\n" + drawing(len(names))


def test_files_changed_in_place_or_replaced_are_read_again(cache, photo, tmp_path, fresh_library,
                                                           monkeypatch):
    monkeypatch.chdir(tmp_path)
    bitmap = tmp_path / "e.bmp"
    script = tmp_path / "one.flare"
    script.write_text(registering(["e.bmp"]))
    # Each version has the same size; the last gets back the times of the one
    # before, on the same inode: only the change time tells them apart.
    versions = [blob(24, 1), blob(24, 2), blob(24, 3), blob(24, 4)]
    first_times = None
    before = cache.cache_info()
    for step, data in enumerate(versions):
        if step in (0, 2):  # written anew, the second time renamed into place
            (tmp_path / "next.bmp").write_bytes(data)
            os.replace(tmp_path / "next.bmp", bitmap)
        else:  # rewritten in place: the same inode
            with open(bitmap, "r+b") as f:
                f.write(data)
        if step == 2:
            info = os.stat(bitmap)
            first_times = (info.st_atime_ns, info.st_mtime_ns)
        if step == 3:
            os.utime(bitmap, ns=first_times)
        expected = fresh_library().do_flare(script.name, photo, (0.3, 0.4))
        for _ in range(2):  # read, then from the cache
            assert np.array_equal(flarescript.render(photo, script, (0.3, 0.4), channels="bgr"),
                                  expected), step
    info = cache.cache_info()
    assert info["misses"] - before["misses"] == len(versions)
    assert info["hits"] - before["hits"] == len(versions)


def test_served_bytes_are_keyed_by_their_content(cache, photo, tmp_path):
    text = Script.from_text(registering(["a.bmp"]))
    renders = {}
    for seed in (5, 6, 5):
        got = flarescript.render(photo, text, files={"a.bmp": blob(13, seed)})
        renders.setdefault(seed, got)
        assert np.array_equal(got, renders[seed])
    assert not np.array_equal(renders[5], renders[6])
    # The same bytes under another name come from the cache.
    hits = cache.cache_info()["hits"]
    flarescript.render(photo, Script.from_text(registering(["b.bmp"])), files={"b.bmp": blob(13, 6)})
    assert cache.cache_info()["hits"] == hits + 1


def test_the_bound_holds_and_changes_nothing(cache, photo, tmp_path):
    names = []
    for i in range(6):
        (tmp_path / f"b{i}.bmp").write_bytes(blob(24 + i, 10 + i))
        names.append(f"b{i}.bmp")
    script = tmp_path / "six.flare"
    script.write_text(registering(names))
    cache.set_cache_limit(0)
    expected = flarescript.render(photo, script)
    assert cache.cache_info()["entries"] == 0
    # Room for about two of the six: each render evicts what it read first.
    cache.clear_cache()
    cache.set_cache_limit(2 * 40 * 40 * 9 + 4096)
    before = cache.cache_info()
    for _ in range(3):
        assert np.array_equal(flarescript.render(photo, script), expected)
        info = cache.cache_info()
        assert 0 < info["bytes"] <= info["limit_bytes"] and info["entries"] < 6
    assert info["evictions"] > before["evictions"]
    # Lowering the bound drops at once what no longer fits, and a list that
    # borrows an evicted element still draws it.
    cache.set_cache_limit(1 << 30)
    borrowing, reading = FlareList(), FlareList()
    flarescript.render(photo, script, flare_list=borrowing)
    assert cache.cache_info()["entries"] == 6
    cache.set_cache_limit(0)
    assert cache.cache_info()["entries"] == 0
    flarescript.render(photo, script, flare_list=reading)
    draw_only = Script.from_text(drawing(len(names)))
    assert np.array_equal(flarescript.render(photo, draw_only, flare_list=borrowing),
                          flarescript.render(photo, draw_only, flare_list=reading))


def test_threads_sharing_a_small_cache_get_serial_bytes(cache, tmp_path):
    rng = np.random.default_rng(3)
    for i in range(8):
        (tmp_path / f"t{i}.bmp").write_bytes(blob(16 + 3 * i, 30 + i))
    scripts = []
    for j in range(12):
        chosen = [f"t{k}.bmp" for k in rng.choice(8, size=3, replace=False)]
        (tmp_path / f"s{j}.flare").write_text(registering(chosen))
        scripts.append(tmp_path / f"s{j}.flare")
    images = rng.integers(0, 256, (len(scripts), 40, 56, 3), dtype=np.uint8)
    cache.set_cache_limit(0)
    expected = [flarescript.render(image, s) for image, s in zip(images, scripts)]
    # Room for a few elements: threads evict what others are drawing with.
    cache.set_cache_limit(3 * 40 * 40 * 9)
    before = cache.cache_info()
    jobs = [(k % len(scripts)) for k in range(240)]
    with ThreadPoolExecutor(8) as pool:
        got = list(pool.map(lambda k: flarescript.render(images[k], scripts[k]), jobs))
    for k, image in zip(jobs, got):
        assert np.array_equal(image, expected[k]), k
    info = cache.cache_info()
    assert info["hits"] > before["hits"] and info["evictions"] > before["evictions"]


def test_forked_children_never_inherit_a_held_lock(cache):
    # DataLoader workers are forked by default: a fork while other threads
    # look bitmaps up (or make the first list's built-ins) must leave the
    # child able to render. Children that hang are killed and counted.
    files = {f"b{i}.bmp": blob(64, i) for i in range(4)}
    script = Script.from_text("".join(f"registerflare e{i}\nb{i}.bmp\n" for i in range(4)) +
                              "drawflare e0\n")
    image = np.zeros((8, 8, 3), np.uint8)
    stop = threading.Event()

    def keep_rendering():
        while not stop.is_set():
            flarescript.render(image, script, files=files, threads=1)

    threads = [threading.Thread(target=keep_rendering) for _ in range(3)]
    for thread in threads:
        thread.start()
    hung = 0
    try:
        for _ in range(200):
            pid = os.fork()
            if pid == 0:
                flarescript.render(image, script, files=files, threads=1)
                os._exit(0)
            deadline = time.monotonic() + 5
            while os.waitpid(pid, os.WNOHANG) == (0, 0):
                if time.monotonic() > deadline:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    hung += 1
                    break
                time.sleep(0.001)
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    assert hung == 0
