"""flarescript.dask on a real LocalCluster of two worker processes: the
bytes of a local loop, and a killed worker's tasks run again with no output
missing or doubled."""

import os
import signal
import threading
import time

import numpy as np
import pytest
from PIL import Image

from flarescript import Script
from flarescript.augment import RandomFlare

from conftest import EXAMPLES

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")
import flarescript.dask as flare_dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def transform():
    custom = Script.from_text((EXAMPLES / "custom.flare").read_bytes(), folder=EXAMPLES)
    return RandomFlare([custom, EXAMPLES / "classic.flare", EXAMPLES / "colours.flare"], seed=8,
                       light_region=(-0.2, -0.1, 1.1, 1.0), brightness=(0.5, 1.3))


def pictures(folder, count, shape=(90, 120, 3)):
    rng = np.random.default_rng(4)
    folder.mkdir()
    for i in range(count):
        Image.fromarray(rng.integers(0, 256, shape, dtype=np.uint8)).save(folder / f"p{i:03d}.png")
    return sorted(folder.glob("*.png"))


def local_loop(transform, paths, start=0):
    return [transform(np.asarray(Image.open(p)), index=start + i) for i, p in enumerate(paths)]


def test_folders_and_arrays_give_a_local_loops_bytes(client, transform, tmp_path):
    paths = pictures(tmp_path / "in", 9)
    outputs = flare_dask.augment_folder(client, transform, tmp_path / "in", tmp_path / "out")
    assert outputs == [str(tmp_path / "out" / p.name) for p in paths]
    for got, expected in zip(outputs, local_loop(transform, paths)):
        assert np.array_equal(np.asarray(Image.open(got)), expected)
    # As arrays, from an offset, and from a Dask array in uneven chunks.
    arrays = flare_dask.augment_folder(client, transform, paths[:4], start_index=5)
    for got, expected in zip(arrays, local_loop(transform, paths[:4], start=5)):
        assert np.array_equal(got, expected)
    stack = np.stack([np.asarray(Image.open(p)) for p in paths])
    lazy = flare_dask.augment_array(da.from_array(stack, chunks=(4, 50, 120, 3)), transform)
    assert np.array_equal(lazy.compute(), np.stack(local_loop(transform, paths)))


def test_a_killed_workers_tasks_are_run_again(client, transform, tmp_path):
    paths = pictures(tmp_path / "in", 60, shape=(400, 600, 3))
    out = tmp_path / "out"
    victim = sorted(client.run(os.getpid).values())[0]
    done_at_kill = []

    def kill_when_started():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (out.is_dir() and len(os.listdir(out)) >= 3):
            time.sleep(0.005)
        os.kill(victim, signal.SIGKILL)
        done_at_kill.append(len(os.listdir(out)))

    killer = threading.Thread(target=kill_when_started)
    killer.start()
    outputs = flare_dask.augment_folder(client, transform, tmp_path / "in", out)
    killer.join()
    assert done_at_kill[0] < len(paths), "the worker died after the run: nothing was run again"
    assert victim not in client.run(os.getpid).values()
    assert sorted(os.listdir(out)) == [p.name for p in paths]
    for got, expected in zip(outputs, local_loop(transform, paths)):
        assert np.array_equal(np.asarray(Image.open(got)), expected), got
