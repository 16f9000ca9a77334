"""Renders in threads: the GIL is released, a shared FlareList takes turns,
and every result is the serial one."""

import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import flarescript

from conftest import EXAMPLE_SCRIPTS, corpus


def test_parallel_renders_give_the_serial_bytes(corpus_folder):
    jobs = []
    for index, (text, bgr, light) in enumerate(corpus(seed=5, count=40)):
        script = corpus_folder / f"scene{index}.flare"
        script.write_text(text)
        jobs.append((bgr, script, light))
    rng = np.random.default_rng(11)
    for script in EXAMPLE_SCRIPTS:
        jobs.append((rng.integers(0, 256, (270, 480, 3), dtype=np.uint8), script, (0.3, 0.6)))
    serial = [flarescript.render(*job) for job in jobs]
    with ThreadPoolExecutor(8) as pool:
        parallel = list(pool.map(lambda job: flarescript.render(*job), jobs * 3))
    for index, result in enumerate(parallel):
        assert np.array_equal(result, serial[index % len(jobs)]), index


def test_a_shared_flare_list_registers_each_render_once(corpus_folder):
    # Every render registers one element; the list fills up whatever the
    # interleaving, and each render draws the element registered first.
    # Small images, so that the renders spend their time registering.
    script = corpus_folder / "register.flare"
    script.write_text("registerflare blob\nsq24.bmp\nsize 60\ndrawflare blob\n")
    image = np.full((6, 6, 3), 30, np.uint8)
    expected = flarescript.render(image, script)
    shared = flarescript.FlareList()
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda _: flarescript.render(image, script, flare_list=shared), range(200)))
    assert all(np.array_equal(r, expected) for r in results)
    built_ins = list(flarescript.BUILT_IN_NAMES)
    assert shared.names == built_ins + ["blob"] * (flarescript.LIST_CAPACITY - len(built_ins))


def test_renders_release_the_gil_and_take_turns_on_a_shared_list(tmp_path, corpus_folder):
    # The first render's script is a named pipe: the library's open waits
    # for a writer, and the writer is the main thread, which can only run
    # while that render has let go of the GIL. Until the pipe is closed the
    # render holds its list: a render on the same list waits, one on another
    # list finishes. In a child process, so that a held GIL fails the test
    # instead of hanging the run.
    program = textwrap.dedent(f"""
        import os, threading, time
        import numpy as np, flarescript
        pipe = {str(tmp_path / "script.pipe")!r}
        plain = {str(corpus_folder / "plain.flare")!r}
        with open(plain, "w") as f:
            f.write("size 40\\ndrawflare reversespot\\n")
        os.mkfifo(pipe)
        image = np.zeros((32, 32, 3), np.uint8)
        first, second = flarescript.FlareList(), flarescript.FlareList()
        results = {{}}
        def render(key, script, flare_list):
            results[key] = flarescript.render(image, script, flare_list=flare_list)
        def start(*args):
            thread = threading.Thread(target=render, args=args)
            thread.start()
            return thread
        piped = start("piped", pipe, first)
        # Open the writing end once the library waits at the reading end:
        # until then a non-blocking open fails.
        while True:
            try:
                writer = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                time.sleep(0.001)
        same_list = start("same list", plain, first)
        other_list = start("other list", plain, second)
        other_list.join()
        same_list.join(0.5)
        print("same list waited:", same_list.is_alive())
        os.set_blocking(writer, True)
        os.write(writer, b"size 50\\ndrawflare simplespot\\n")
        os.close(writer)
        piped.join()
        same_list.join()
        alone = flarescript.render(image, plain)
        print("piped drew:", bool(results["piped"].any()))
        print("same bytes:", all(np.array_equal(results[k], alone) for k in ("same list", "other list")))
    """)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:3] == ["same list waited: True", "piped drew: True", "same bytes: True"]
