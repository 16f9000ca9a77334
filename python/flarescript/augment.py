"""Random lens flares for training data, in the conventions of torchvision
transforms and augmentation libraries.

    from flarescript.augment import RandomFlare, worker_init_fn

    flare = RandomFlare(["examples/classic.flare", "examples/sun.flare"], p=0.5,
                        light_region=(-0.2, -0.2, 1.2, 0.6), brightness=(0.6, 1.2), seed=7)
    out = flare(image)                     # the instance's own stream
    out = flare(image, index=i)            # depends only on the seed and i
    out, params = flare(image, index=i, return_params=True)

How brightness and tint are applied: by rewriting the script's own lines,
never by scaling pixels, so that the script recorded in ``params["script"]``,
rendered by ``flare render`` at ``params["light"]``, gives the same bytes.
The rewrite, for a brightness factor k and a tint (r, g, b):

- ``setbrightness k`` and ``color r g b`` are put before the first line (the
  library starts at brightness 1 and colour white);
- every line the library runs as ``setbrightness`` gets its number times k,
  a relative change (``+x``, ``-x``) staying relative;
- every line it runs as ``color`` gets each number it reads times the
  tint's channel (a line that reads fewer numbers keeps reading fewer).

Lines the library does not run as these commands (comments, unknown words,
a bitmap's path line) are left as they are. A rewritten line holds a command
and at most three numbers, far below the 299-byte piece limit; a script with
a line longer than that is refused.

The library caps each element's tint (colour times brightness) at 1 per
channel. Where a script's colours times its brightness are already near 1, a
brightness factor above 1 brightens them less than linearly, and a channel
already at the cap not at all; factors at or below 1 scale exactly.
"""

from __future__ import annotations

import math
import mmap
import os
import threading
import weakref
from concurrent.futures import ThreadPoolExecutor
from typing import Optional, Sequence

import numpy as np

from . import Script, _for_each, _images, _native, _render, _render_pair

__all__ = ["RandomFlare", "worker_init_fn"]

# Live instances in this process, reseeded by worker_init_fn.
_LIVE: "weakref.WeakSet[RandomFlare]" = weakref.WeakSet()

# Streams of a seed: per index, the instance's own, per DataLoader worker.
_INDEX, _OWN, _WORKER = 0, 1, 2


_FLOAT_MAX = 3.4028234663852886e38


def _number(value: float) -> bytes:
    """A 32-bit float's value as a decimal that reads back as it: nine
    significant digits always do. Beyond the float range (which the library
    would not read) it is held at the largest float."""
    if not abs(value) <= _FLOAT_MAX:
        value = math.copysign(_FLOAT_MAX, value) if value == value else value
    return b"%.9g" % value


class _MemoryFile:
    """A memory file and its mapping, closed with the object (with the
    thread that made it)."""

    def __init__(self, size: int):
        self.pid = os.getpid()
        self.fd = os.memfd_create("flarescript-augment", os.MFD_CLOEXEC)
        self.size = size
        os.ftruncate(self.fd, size)
        self.view = mmap.mmap(self.fd, size)

    def __del__(self):
        self.view.close()
        os.close(self.fd)  # in a forked child, its copy of the descriptor


class _Scratch(threading.local):
    """Each thread's memory file for the scripts it renders, rewritten in
    place: no file is made or closed per render (each of those system calls
    would hand the GIL to another thread). Trailing newlines pad it to its
    size; the library reads them as empty lines, which do nothing."""

    file = None

    def hold(self, text: bytes, folder):
        if not hasattr(os, "memfd_create") or not os.path.isdir("/proc/self/fd"):
            return Script.from_text(text, folder)
        # A forked process gets a file of its own: the inherited one is
        # shared with the parent, which goes on writing its own scripts.
        if self.file is None or len(text) >= self.file.size or self.file.pid != os.getpid():
            self.file = _MemoryFile(max(4096, 2 * len(text)))
        view = self.file.view
        view[:len(text)] = text
        view[len(text):] = b"\n" * (self.file.size - len(text))
        return Script(f"/proc/self/fd/{self.file.fd}", folder)


_SCRATCH = _Scratch()


class _Source:
    """One script, prepared once: its lines as the library reads them and
    which of them it runs as setbrightness, color and setlightlocation."""

    __slots__ = ("lines", "folder", "files", "brightness_lines", "brightness_values", "color_lines",
                 "color_values", "light_values")

    def __init__(self, script, files):
        if isinstance(script, Script):
            text = script.text
            if text is None:
                with open(script.path, "rb") as f:
                    text = f.read()
            folder = script.folder
        elif isinstance(script, str) and "\n" in script:
            text, folder = script.encode("utf-8"), None
        elif isinstance(script, (bytes, bytearray)) and b"\n" in script:
            text, folder = bytes(script), None
        elif isinstance(script, (str, bytes, os.PathLike)):
            path = Script(script)
            with open(path.path, "rb") as f:
                text = f.read()
            folder = path.folder
        else:
            raise TypeError(f"scripts must be paths, texts or Script objects, not {type(script).__name__}")
        self.folder = folder
        # The library drops every carriage return and stops at a Ctrl-Z.
        self.lines = text.replace(b"\r", b"").split(b"\x1a", 1)[0].split(b"\n")
        with Script.from_text(text, folder) as held:
            seen = _native.inspect(held.path, held.folder, files)
        if seen["split"]:
            raise ValueError("a script line is longer than the library's 299-byte pieces: "
                             "RandomFlare rewrites lines whole, so split it first")
        # Per edited line: where it is and what stays of it; the numbers
        # that change, in arrays, so that a call scales them all at once.
        brightness_lines, brightness_values = [], []
        color_lines, color_values = [], []
        self.light_values = []
        for number, command in seen["lines"]:
            line = self.lines[number - 1].split(b"\0", 1)[0]
            wanted = {"setbrightness": 1, "color": 3, "setlightlocation": 2}[command]
            _, relative, values = _native.scan_line(line, wanted)
            if not values:
                continue  # a line that reads no number changes nothing
            if command == "setbrightness":
                # k >= 0 keeps the sign of the number, that of -0 included.
                negative = math.copysign(1.0, values[0]) < 0
                if relative:
                    prefix = b"setbrightness " if negative else b"setbrightness +"
                else:  # a second space keeps a negative number absolute
                    prefix = b"setbrightness  " if negative else b"setbrightness "
                brightness_lines.append((number - 1, prefix))
                brightness_values.append(values[0])
            elif command == "color":
                color_lines.append((number - 1, len(values)))
                color_values.append(values + [1.0] * (3 - len(values)))
            else:
                self.light_values.append(values)
        self.brightness_lines = brightness_lines
        self.brightness_values = np.array(brightness_values, np.float64)
        self.color_lines = color_lines
        self.color_values = np.array(color_values, np.float64).reshape(-1, 3)
        # The bitmaps travel with the transform, served from memory.
        self.files = dict(files or {})
        for written in seen["bitmaps"]:
            if written in self.files:
                continue
            path = written if folder is None or os.path.isabs(written) else os.path.join(folder, written)
            try:
                with open(path, "rb") as f:
                    self.files[written] = f.read()
            except OSError:
                pass  # the render refuses it as the library does

    def rewrite(self, brightness: float, tint, light) -> tuple:
        """(text, script_lights): the script with brightness and tint
        applied, and every light its setlightlocation lines set."""
        lines = list(self.lines)
        k = float(np.float32(brightness))
        scaled = (self.brightness_values * k).astype(np.float32).tolist()
        for (index, prefix), value in zip(self.brightness_lines, scaled):
            lines[index] = prefix + _number(value)
        head = [b"setbrightness " + _number(k)]
        if tint is not None:
            tinted = (self.color_values * np.asarray(tint, np.float64)).astype(np.float32).tolist()
            for (index, count), row in zip(self.color_lines, tinted):
                lines[index] = b"color " + b" ".join(_number(v) for v in row[:count])
            head.append(b"color " + b" ".join(_number(float(np.float32(t))) for t in tint))
        x, y = light
        lights = []
        for values in self.light_values:
            x = values[0]
            y = values[1] if len(values) > 1 else y
            lights.append((float(x), float(y)))
        return b"\n".join(head + lines), lights


class RandomFlare:
    """A random flare from one of ``scripts``, applied with probability
    ``p``: a picklable callable for torchvision pipelines, DataLoader
    workers and Dask.

    scripts: a path, a script text (a ``str`` with a newline), a
        :class:`flarescript.Script`, or a sequence of them; one is chosen
        per call, with ``weights`` when given. Files are read once, here:
        the transform carries their texts.
    p: the probability of a flare; otherwise the image is returned as it is
        (``params`` is then None).
    light_region: ``(x0, y0, x1, y1)``, fractions of the width and height;
        the light is uniform in it. Lights outside the picture still draw
        the ghosts that fall inside.
    brightness: ``(low, high)``: a factor uniform in it scales the whole
        flare through the script's setbrightness lines (see the module's
        notes on the library's cap).
    tint: a list of RGB triples to choose from, or ``tint_range=((r0, g0,
        b0), (r1, g1, b1))``, each channel uniform: the script's colours are
        multiplied by it. Neither: the script's own colours.
    seed: an int or a ``numpy.random.SeedSequence`` (None: fresh entropy,
        kept in ``seed_sequence``).
    files: bitmaps served from memory, as in :func:`flarescript.render`;
        the bitmaps the scripts register are read once, here, and travel
        with the transform.
    threads: the render's threads (1: this is meant for workers).
    Other keywords (``channels``, ``gray``, ``layout``) go to
    :func:`flarescript.render`.

    ``t(image, index=i)`` depends only on the seed and ``i``, in any process
    and for any number of workers. Without ``index`` each call advances the
    instance's own stream; :func:`worker_init_fn` gives each DataLoader
    worker a stream of its own.
    """

    def __init__(self, scripts, p: float = 1.0, light_region=(0.0, 0.0, 1.0, 1.0),
                 brightness=(1.0, 1.0), tint: Optional[Sequence] = None, tint_range=None, seed=None,
                 weights: Optional[Sequence[float]] = None, files=None, threads: int = 1, **render_options):
        if isinstance(scripts, (str, bytes, os.PathLike, Script)):
            scripts = [scripts]
        scripts = list(scripts)
        if not scripts:
            raise ValueError("scripts must name at least one script")
        if not 0.0 <= float(p) <= 1.0:
            raise ValueError(f"p must be a probability in [0, 1], not {p}")
        if weights is not None:
            weights = np.asarray(weights, np.float64)
            if weights.shape != (len(scripts),) or np.any(weights < 0) or not weights.sum() > 0:
                raise ValueError("weights must be one non-negative number per script, not all 0")
            weights = weights / weights.sum()
        region = tuple(float(v) for v in light_region)
        if len(region) != 4 or not all(np.isfinite(region)):
            raise ValueError("light_region must be (x0, y0, x1, y1), finite fractions")
        low, high = (float(v) for v in brightness)
        if not 0.0 <= low <= high or not np.isfinite(high):
            raise ValueError("brightness must be (low, high) with 0 <= low <= high")
        if tint is not None and tint_range is not None:
            raise ValueError("give tint or tint_range, not both")
        if tint is not None:
            tint = [tuple(float(c) for c in t) for t in tint]
            if not tint or any(len(t) != 3 or min(t) < 0 for t in tint):
                raise ValueError("tint must be a list of (r, g, b) triples of non-negative numbers")
        if tint_range is not None:
            tint_range = tuple(tuple(float(c) for c in t) for t in tint_range)
            if len(tint_range) != 2 or any(len(t) != 3 for t in tint_range):
                raise ValueError("tint_range must be ((r0, g0, b0), (r1, g1, b1))")
        if isinstance(seed, np.random.SeedSequence):
            sequence = seed
        elif seed is None or (isinstance(seed, (int, np.integer)) and not isinstance(seed, bool)):
            sequence = np.random.SeedSequence(None if seed is None else int(seed))
        else:
            raise TypeError(f"seed must be an int or a numpy.random.SeedSequence, not {type(seed).__name__}")
        served = None if files is None else {os.fsencode(k): bytes(v) for k, v in files.items()}
        self._sources = [_Source(s, served) for s in scripts]
        self.p = float(p)
        self.light_region = region
        self.brightness = (low, high)
        self.tint = tint
        self.tint_range = tint_range
        self.weights = weights
        self.seed_sequence = sequence
        self.threads = threads
        unknown = set(render_options) - {"channels", "gray", "layout"}
        if unknown:
            raise TypeError(f"RandomFlare got unexpected keyword(s): {', '.join(sorted(unknown))}")
        self.render_options = render_options
        self._rng = self._generator(_OWN)
        _LIVE.add(self)

    def _generator(self, *key) -> np.random.Generator:
        s = self.seed_sequence
        child = np.random.SeedSequence(s.entropy, spawn_key=tuple(s.spawn_key) + key,
                                       pool_size=s.pool_size)
        return np.random.Generator(np.random.PCG64(child))

    def reseed_for_worker(self, worker_id: int) -> None:
        """Gives this instance the stream of a DataLoader worker."""
        self._rng = self._generator(_WORKER, int(worker_id))

    def __setstate__(self, state):
        self.__dict__.update(state)
        _LIVE.add(self)

    def draw(self, index: Optional[int] = None) -> Optional[dict]:
        """What a call with this index (or the next call) would draw: the
        parameters, or None when no flare is drawn. Advances the own
        stream when index is None."""
        if index is not None and (isinstance(index, bool) or int(index) != index or index < 0):
            raise ValueError(f"index must be a non-negative int, not {index!r}")
        rng = self._rng if index is None else self._generator(_INDEX, int(index))
        if rng.random() >= self.p:
            return None
        u = rng.random()
        if self.weights is None:
            which = min(int(u * len(self._sources)), len(self._sources) - 1)
        else:
            which = min(int(np.searchsorted(np.cumsum(self.weights), u, side="right")),
                        len(self._sources) - 1)
        x0, y0, x1, y1 = self.light_region
        light = (float(np.float32(rng.uniform(x0, x1))), float(np.float32(rng.uniform(y0, y1))))
        k = float(np.float32(rng.uniform(*self.brightness)))
        tint = None
        if self.tint is not None:
            tint = self.tint[int(rng.integers(len(self.tint)))]
        elif self.tint_range is not None:
            tint = tuple(float(v) for v in rng.uniform(self.tint_range[0], self.tint_range[1]))
        if tint is not None:
            tint = tuple(float(np.float32(c)) for c in tint)
        return {"source": which, "light": light, "brightness": k, "tint": tint}

    def __call__(self, image, index: Optional[int] = None, return_params: bool = False, out=None):
        """The image with a random flare (a new image, or ``out``, an array
        as :func:`flarescript.render` takes it), and the parameters drawn
        when ``return_params``."""
        drawn = self.draw(index)
        if drawn is None:
            if out is not None:
                np.copyto(out, image)
                image = out
            return (image, None) if return_params else image
        source, text, lights = self._prepared(drawn)
        options = self.render_options
        out = _render(image, _SCRATCH.hold(text, source.folder), drawn["light"],
                      options.get("channels", "rgb"), source.files or None, out, None, False, False,
                      options.get("gray"), options.get("layout"), self.threads, False)
        return (out, self._params(out, source, text, lights, drawn)) if return_params else out

    def pair(self, image, index: Optional[int] = None, return_params: bool = False):
        """``(flared, layer)``: the flared image and the flare alone on black
        (as :func:`flarescript.render_pair` gives them, from one run of the
        script), for flare-removal training. When no flare is drawn (``p``)
        the layer is black."""
        drawn = self.draw(index)
        options = self.render_options
        if drawn is None:
            source, text, lights = self._sources[0], b"", []
            drawn = {"light": (0.5, 0.5)}
        else:
            source, text, lights = self._prepared(drawn)
        flared, layer = _render_pair(image, _SCRATCH.hold(text, source.folder), drawn["light"],
                                     options.get("channels", "rgb"), source.files or None, False,
                                     options.get("gray"), options.get("layout"), False)
        if not return_params:
            return flared, layer
        return flared, layer, (self._params(flared, source, text, lights, drawn) if text else None)

    def _prepared(self, drawn):
        source = self._sources[drawn["source"]]
        text, lights = source.rewrite(drawn["brightness"], drawn["tint"], drawn["light"])
        return source, text, lights

    def _params(self, out, source, text, lights, drawn) -> dict:
        height, width = _size_of(out, self.render_options.get("layout"))
        x, y = drawn["light"]
        return {
            "script": text.decode("utf-8", "surrogateescape"),
            "folder": None if source.folder is None else os.fsdecode(source.folder),
            "light": drawn["light"],
            "light_px": (float(np.float32(width * x)), float(np.float32(height * y))),
            "script_lights": lights,
            "brightness": drawn["brightness"],
            "tint": drawn["tint"],
        }

    def batch(self, images, indices=None, threads=None, return_params: bool = False, out=None):
        """The transform over a batch, across threads: ``images`` an
        (N, H, W, C) array or a sequence; ``indices`` the index of each
        (default 0 .. N-1), so the result does not depend on the threads.
        ``out``: an array like ``images`` to write the results to (reusing
        one spares the system's page faults of a new batch)."""
        count = len(images)
        indices = list(range(count)) if indices is None else [int(i) for i in indices]
        if len(indices) != count:
            raise ValueError(f"indices must give one index per image ({count}), not {len(indices)}")
        from . import _threads_of
        workers = _threads_of(threads)
        in_place = isinstance(images, np.ndarray) and images.dtype == np.uint8 and images.ndim == 4
        if out is not None:
            if not in_place or not isinstance(out, np.ndarray) or out.shape != images.shape or out.dtype != images.dtype:
                raise ValueError("out must be a uint8 array of the shape of images, which must be one too")
            outs = out
        else:
            outs = np.empty(images.shape, images.dtype) if in_place else [None] * count
        params = [None] * count
        options = self.render_options
        if in_place and images.shape[3] in (3, 4) and options.get("gray") is None:
            self._batch_in_native(images, indices, outs, params, workers)
            return (outs, params) if return_params else outs

        def run(i):
            got = self(images[i], index=indices[i], return_params=True,
                       out=outs[i] if in_place else None)
            if not in_place:
                outs[i] = got[0]
            params[i] = got[1]

        _for_each(count, workers, run)
        if not in_place and isinstance(images, np.ndarray):
            outs = np.stack(outs) if count else images[:0].copy()
        return (outs, params) if return_params else outs

    def _batch_in_native(self, images, indices, outs, params, workers):
        """The batch with the renders in the native layer, the GIL released
        once per chunk: while one chunk renders on the workers, this thread
        draws the parameters and rewrites the scripts of the next."""
        channels = self.render_options.get("channels", "rgb")
        if channels not in ("rgb", "bgr"):
            raise ValueError(f"channels must be 'rgb' or 'bgr', not {channels!r}")
        rgb = channels == "rgb"
        count = len(images)
        chunk = max(32, 16 * workers)
        running = None
        with ThreadPoolExecutor(1) as runner:
            for start in range(0, count, chunk):
                items = []
                for i in range(start, min(count, start + chunk)):
                    drawn = self.draw(indices[i])
                    if drawn is None:
                        np.copyto(outs[i], images[i])
                        continue
                    source, text, lights = self._prepared(drawn)
                    x, y = drawn["light"]
                    items.append((np.ascontiguousarray(images[i]), outs[i], rgb, text, source.folder, x, y,
                                  source.files or None))
                    params[i] = self._params(outs[i], source, text, lights, drawn)
                if running is not None:
                    running.result()
                running = runner.submit(_native.render_texts, items, workers)
            if running is not None:
                running.result()

    def __repr__(self) -> str:
        return (f"RandomFlare({len(self._sources)} script(s), p={self.p}, light_region={self.light_region}, "
                f"brightness={self.brightness})")


def _size_of(image, layout) -> tuple:
    if isinstance(image, np.ndarray):
        return image.shape[0], image.shape[1]
    if _images.is_tensor(image):
        shape = tuple(image.shape)
        return (shape[0], shape[1]) if _images.tensor_layout(shape, layout) == "hwc" else (shape[-2], shape[-1])
    width, height = image.size  # Pillow
    return height, width


def worker_init_fn(worker_id: int) -> None:
    """For ``DataLoader(worker_init_fn=...)``: gives every RandomFlare in
    the worker a stream derived from its seed and the worker's id, so that
    calls without ``index`` differ between workers and repeat between runs."""
    for transform in list(_LIVE):
        transform.reseed_for_worker(worker_id)
