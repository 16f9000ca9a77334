"""Scripted lens flares on NumPy arrays, Pillow images and torch tensors.

    import flarescript
    out = flarescript.render(image, "sun.flare", light=(0.3, 0.25))

``image`` is a NumPy ``uint8`` array of shape (H, W, 3) or (H, W, 4), RGB(A)
by default or BGR(A) with ``channels="bgr"``, a Pillow image in mode RGB or
RGBA, a float array in [0, 1] or a CPU torch tensor. Every 8-bit render
gives the same bytes as the C library's ``DoFlare`` on the same pixels.
Rendering releases the GIL. Random flares for training data are in
:mod:`flarescript.augment`, a Dask batch in :mod:`flarescript.dask`.
"""

from __future__ import annotations

import errno
import math
import os
import stat
import sys
import tempfile
import warnings
import weakref
from collections.abc import Mapping
from concurrent.futures import ThreadPoolExecutor
from typing import Optional, Union

import numpy as np

from . import _images, _native

__all__ = ["render", "render_pair", "render_batch", "check", "FlareList", "Script", "ScriptError",
           "LIST_CAPACITY", "BUILT_IN_NAMES", "cache_info", "set_cache_limit", "clear_cache",
           "augment", "dask", "__version__"]

#: The release, as the C library and the flare tool of the same build say it.
__version__: str = _native.VERSION

# Submodules loaded when first used: dask is heavy, and optional.
_SUBMODULES = ("augment", "dask")


def __getattr__(name):
    if name in _SUBMODULES:
        import importlib
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(__all__)


class ScriptError(ValueError):
    """A strict render's script has problems: ``diagnostics`` holds
    :func:`check`'s list of ``(line, message)``."""

    def __init__(self, diagnostics):
        self.diagnostics = list(diagnostics)
        shown = "; ".join(f"line {line}: {message}" for line, message in self.diagnostics[:5])
        more = f" (and {len(self.diagnostics) - 5} more)" if len(self.diagnostics) > 5 else ""
        super().__init__(f"the script has {len(self.diagnostics)} problem(s): {shown}{more}")

#: How many elements a list holds: the built-ins and the registered ones.
LIST_CAPACITY: int = _native.LIST_CAPACITY
#: The built-in elements every list starts with, in their order.
BUILT_IN_NAMES: tuple = _native.BUILT_IN_NAMES

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Script:
    """A flare script: a file, or text held in memory (:meth:`from_text`).

    Relative bitmap paths in the script resolve against ``folder``: the
    script file's folder by default. ``None`` opens them as written, relative
    to the current folder, as the C library does.
    """

    __slots__ = ("path", "folder", "_finalizer", "_text", "__weakref__")

    def __init__(self, path: PathLike, folder: Optional[PathLike] = ...):
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"script must be a path or a Script, not {type(path).__name__}")
        self.path = os.fsencode(path)
        if folder is ...:
            folder = os.path.dirname(os.path.abspath(self.path))
        self.folder = None if folder is None else os.fsencode(folder)
        self._finalizer = None
        self._text = None

    @classmethod
    def from_file(cls, path: PathLike, folder: Optional[PathLike] = ...) -> "Script":
        """The script in the file at ``path`` (read afresh at every render)."""
        return cls(path, folder)

    @classmethod
    def from_text(cls, text: Union[str, bytes], folder: Optional[PathLike] = None) -> "Script":
        """A script given as its text (``str`` is encoded as UTF-8).

        The text is kept in memory (a memory file where the system has them,
        else a private temporary file removed with the object). Relative
        bitmap paths resolve against ``folder``, or the current folder.
        """
        if isinstance(text, str):
            text = text.encode("utf-8")
        elif isinstance(text, (bytearray, memoryview)):
            text = bytes(text)
        elif not isinstance(text, bytes):
            raise TypeError(f"script text must be str or bytes, not {type(text).__name__}")
        fd, path, remove = _hold_text(text)
        script = cls(path, None if folder is None else folder)
        script._finalizer = weakref.finalize(script, _release_text, fd, path, remove)
        script._text = text
        return script

    @property
    def text(self) -> Optional[bytes]:
        """The text of a script made by :meth:`from_text`; None for a file."""
        return self._text

    def __reduce__(self):
        # A text script travels as its text (a memory file is this
        # process's alone); a file script as its path and folder.
        if self._text is not None:
            return (_script_from_text, (self._text, self.folder))
        return (_script_from_path, (self.path, self.folder))

    def close(self) -> None:
        """Releases the memory or file that holds a text script."""
        if self._finalizer is not None:
            self._finalizer()

    def __enter__(self) -> "Script":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        kind = "text" if self._finalizer is not None else os.fsdecode(self.path)
        return f"Script({kind!r})"


def _script_from_text(text: bytes, folder):
    return Script.from_text(text, folder)


def _script_from_path(path: bytes, folder):
    return Script(path, folder)


def _hold_text(text: bytes):
    """Stores text where the library's fopen can read it; returns the
    descriptor, the path to open and whether the path is a file to remove."""
    if hasattr(os, "memfd_create") and os.path.isdir("/proc/self/fd"):
        try:
            fd = os.memfd_create("flarescript", os.MFD_CLOEXEC)
        except OSError:
            pass
        else:
            try:
                _write_all(fd, text)
            except BaseException:
                os.close(fd)
                raise
            return fd, f"/proc/self/fd/{fd}", False
    fd, path = tempfile.mkstemp(prefix="flarescript-", suffix=".flare")
    try:
        _write_all(fd, text)
    finally:
        os.close(fd)
    return -1, path, True


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def _release_text(fd: int, path: str, remove: bool) -> None:
    if fd >= 0:
        os.close(fd)
    if remove:
        try:
            os.remove(path)
        except OSError:
            pass


class FlareList:
    """An element list that persists across renders, as a loaded C library's
    does: elements that scripts register stay, up to :data:`LIST_CAPACITY`
    in all (the four built-ins included); for a name registered twice the
    first stays in use.

    Without one, every render uses a fresh list, so its result never depends
    on earlier calls. A FlareList may be shared between threads: renders on
    it take turns, while renders on different lists run in parallel.
    """

    __slots__ = ("_native", "_sources", "__weakref__")

    def __init__(self):
        self._native = _native.ElementList()
        # The renders that added elements, in order: what a copy replays.
        self._sources = []

    def _note(self, script: "Script", served) -> None:
        count = len(self._native.names())
        if not self._sources or self._sources[-1][2] != count:
            self._sources.append((script, served, count))

    def __reduce__(self):
        # A list travels as the renders that filled it, replayed on arrival
        # on a 1 x 1 picture: the scripts (text scripts by their text, file
        # scripts by their path) and the bitmaps served to them.
        sources = [(script, served) for script, served, _ in self._sources]
        return (_replayed_list, (sources, self.names))

    @property
    def names(self) -> list:
        """The element names, in the order they were added (empty until the
        first render adds the built-ins)."""
        return [os.fsdecode(n) for n in self._native.names()]

    def __len__(self) -> int:
        return len(self._native.names())

    def __repr__(self) -> str:
        return f"FlareList({self.names!r})"


def _replayed_list(sources, names):
    replayed = FlareList()
    pixel = np.zeros((1, 1, 3), np.uint8)
    for script, served in sources:
        _require_script_file(script)
        _native.render(pixel, pixel, True, script.path, script.folder, 0.5, 0.5, replayed._native,
                       served, True, 1, None)
        replayed._note(script, served)
    if replayed.names != names:
        raise ValueError("a FlareList did not arrive as it was sent: its scripts or bitmaps differ "
                         "here. Send the scripts as Script.from_text and their bitmaps as files=, or "
                         "render without flare_list (each render gets a fresh list; bitmaps are "
                         "cached per process)")
    return replayed


def _script_of(script) -> Script:
    if isinstance(script, Script):
        if script._finalizer is not None and not script._finalizer.alive:
            raise ValueError("the script's text was released by close()")
        return script
    return Script(script)


def _require_script_file(script: Script) -> None:
    # The C call draws nothing when the script cannot be opened; say so
    # instead. stat, not open: a script may be a pipe that only the library
    # should read.
    path = script.path
    try:
        info = os.stat(path)
    except FileNotFoundError:
        if _looks_like_text(path):
            raise FileNotFoundError(errno.ENOENT, "no such flare script (this looks like the text of "
                                    "a script: pass flarescript.Script.from_text(text))",
                                    os.fsdecode(path)[:60]) from None
        raise FileNotFoundError(errno.ENOENT, "no such flare script", os.fsdecode(path)) from None
    except OSError as error:
        if error.errno == errno.ENAMETOOLONG or _looks_like_text(path):
            raise FileNotFoundError(errno.ENOENT, "not a path to a flare script (this looks like the "
                                    "text of a script: pass flarescript.Script.from_text(text))",
                                    os.fsdecode(path)[:60]) from None
        raise
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, "the flare script is a folder", os.fsdecode(path))
    if not os.access(path, os.R_OK):
        raise PermissionError(errno.EACCES, "the flare script cannot be read", os.fsdecode(path))


def _looks_like_text(path: bytes) -> bool:
    first = path.lstrip().split(None, 1)[:1]
    words = (b"setbrightness", b"setrotation", b"color", b"aspect", b"size", b"location",
             b"setlightlocation", b"drawflare", b"registerflare")
    return b"\n" in path or (bool(first) and first[0].lower() in words)


def _files_of(files) -> Optional[dict]:
    if files is None:
        return None
    if not isinstance(files, Mapping):
        raise TypeError(f"files must be a mapping of paths to bytes, not {type(files).__name__}")
    served = {}
    for key, value in files.items():
        if not isinstance(key, (str, bytes, os.PathLike)):
            raise TypeError(f"files keys must be paths as the script writes them, not {type(key).__name__}")
        if isinstance(value, (bytearray, memoryview)):
            value = bytes(value)
        elif not isinstance(value, bytes):
            raise TypeError(f"files[{key!r}] must be bytes, not {type(value).__name__}")
        served[os.fsencode(key)] = value
    return served


def _light_of(light) -> tuple:
    try:
        x, y = light
    except (TypeError, ValueError):
        raise TypeError("light must be a pair (x, y) of fractions of the width and height") from None
    for v in (x, y):
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
            raise TypeError(f"light must hold real numbers, not {type(v).__name__}")
        if math.isnan(v):
            raise ValueError("light must not be NaN (the library would place the flare nowhere)")
    # The library takes 32-bit floats: round here, where a value beyond
    # their range becomes an infinity instead of an undefined conversion.
    with np.errstate(over="ignore"):
        return float(np.float32(x)), float(np.float32(y))


def _checked_array(a, what: str) -> np.ndarray:
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{what} must be a NumPy uint8 array, not {type(a).__name__}")
    if a.dtype != np.uint8:
        raise TypeError(f"{what} must have dtype uint8, not {a.dtype}")
    if a.ndim != 3 or a.shape[2] not in (3, 4):
        raise ValueError(f"{what} must have shape (H, W, 3) or (H, W, 4), not {a.shape}")
    return a


def _pillow_image_type():
    # An image can only be a Pillow image once Pillow is imported; looking it
    # up takes no import lock (which a fork could leave held by a thread).
    module = sys.modules.get("PIL.Image")
    return None if module is None else module.Image


# threads=None gives a picture one thread per this many pixels at most:
# smaller ones lose more starting threads than the bands gain.
_PIXELS_PER_THREAD = 1 << 18


def _threads_of(threads, pixels=None) -> int:
    if threads is None:
        cores = _usable_cores()
        return cores if pixels is None else max(1, min(cores, pixels // _PIXELS_PER_THREAD))
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < 1:
        raise ValueError(f"threads must be a positive int or None, not {threads!r}")
    return int(threads)


def _usable_cores() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


class _Call:
    """One render's script, bitmaps, list and settings, checked."""

    __slots__ = ("script", "served", "flare_list", "rgb", "threads", "strict")

    def __init__(self, script, files, flare_list, channels, threads, strict, require_file=True,
                 pixels=None):
        if channels not in ("rgb", "bgr"):
            raise ValueError(f"channels must be 'rgb' or 'bgr', not {channels!r}")
        if flare_list is not None and not isinstance(flare_list, FlareList):
            raise TypeError(f"flare_list must be a FlareList, not {type(flare_list).__name__}")
        self.script = _script_of(script)
        self.served = _files_of(files)
        self.flare_list = flare_list
        self.rgb = channels == "rgb"
        self.threads = _threads_of(threads, pixels)
        self.strict = bool(strict)
        if require_file:
            _require_script_file(self.script)
        if self.strict:
            diagnostics = check(self.script, files)
            if diagnostics:
                raise ScriptError(diagnostics)

    def paint(self, source: np.ndarray, target: np.ndarray, x: float, y: float, layer=None) -> None:
        """The library's render of the uint8 source into target (and the
        flare alone into the BGR layer, when given)."""
        native_list = None if self.flare_list is None else self.flare_list._native
        refused = _native.render(source, target, self.rgb, self.script.path, self.script.folder, x, y,
                                 native_list, self.served, True, self.threads, layer)
        if self.flare_list is not None:
            self.flare_list._note(self.script, self.served)
            if refused:
                warnings.warn(f"the FlareList is full ({len(self.flare_list)} elements, at most "
                              f"{LIST_CAPACITY}): {refused} registerflare line(s) added nothing; "
                              f"render without flare_list (bitmaps are cached) or use a new FlareList",
                              RuntimeWarning, stacklevel=4)


def _paint_uint8(call: _Call, source: np.ndarray, x, y, out, flare_only: bool) -> np.ndarray:
    if out is None:
        target = np.empty_like(source, order="C")
    else:
        target = _checked_array(out, "out")
        if target.shape != source.shape:
            raise ValueError(f"out must have the image's shape {source.shape}, not {target.shape}")
        if not target.flags.c_contiguous:
            raise ValueError("out must be C-contiguous")
        if not target.flags.writeable:
            raise ValueError("out is read-only")
    if flare_only:
        black = np.zeros_like(source, order="C")
        if source.shape[2] == 4:
            black[..., 3] = source[..., 3]
        source = black
    elif not source.flags.c_contiguous:
        source = np.ascontiguousarray(source)
    elif target is not source and np.may_share_memory(source, target) and not _same_buffer(source, target):
        source = source.copy()
    call.paint(source, target, x, y)
    return target


def _flare_layer(call: _Call, shape, x, y) -> np.ndarray:
    """The flare alone on black, (H, W, 3) in the call's channel order."""
    layer = np.zeros((shape[0], shape[1], 3), np.uint8)
    call.paint(layer, layer, x, y)
    return layer


def _paint_float(call: _Call, source: np.ndarray, x, y, out, flare_only: bool) -> np.ndarray:
    layer = _flare_layer(call, source.shape, x, y)
    if flare_only:
        result = np.zeros_like(source)
        result[..., :3] = layer / 255.0
        if source.shape[2] == 4:
            result[..., 3] = source[..., 3]
    else:
        result = _images.screen(source, layer)
    if out is None:
        return result
    if not isinstance(out, np.ndarray) or out.shape != source.shape or out.dtype != source.dtype:
        raise ValueError(f"out must be an array of the image's shape {source.shape} and dtype {source.dtype}")
    out[...] = result
    return out


def _take(image, channels: str, gray, layout, out):
    """(pixels, give_back, pillow_mode): the image as an (H, W, 3|4) array."""
    pillow_type = _pillow_image_type()
    if pillow_type is not None and isinstance(image, pillow_type):
        if image.mode == "L" and gray == "replicate":
            image = image.convert("RGB")
        if image.mode not in ("RGB", "RGBA"):
            if image.mode == "L":
                raise ValueError(f"Pillow images must be in mode RGB or RGBA, not 'L': {_images.GRAY_HINT}")
            raise ValueError(f"Pillow images must be in mode RGB or RGBA, not {image.mode!r}: "
                             f"use image.convert('RGB')")
        if channels != "rgb":
            raise ValueError("Pillow images are RGB: leave channels at 'rgb'")
        if out is not None:
            raise TypeError("out takes a NumPy array; for a Pillow image a new image is returned")
        mode = image.mode
        from PIL import Image
        return np.asarray(image), (lambda a: Image.fromarray(a, mode)), mode
    if _images.is_tensor(image):
        if out is not None:
            raise TypeError("out takes a NumPy array; for a tensor a new tensor is returned")
        taken = _images.take_tensor(image, gray, layout)
        return taken.pixels, taken.give_back, None
    if layout not in (None, "hwc"):
        raise ValueError("NumPy images are (H, W, C): layout='chw' is for tensors")
    return _images.take_array(image, gray), None, None


def render(image, script, light=(0.3, 0.3), *, channels: str = "rgb", files=None, out=None,
           flare_list: Optional["FlareList"] = None, flare_only: bool = False, strict: bool = False,
           gray=None, layout=None, threads=None):
    """Paints the flare that ``script`` describes onto ``image``.

    image: a NumPy ``uint8`` array of shape (H, W, 3) or (H, W, 4); a NumPy
        float32/float64 array of that shape in [0, 1]; a Pillow image in mode
        RGB or RGBA; or a CPU torch tensor, (C, H, W) or (H, W, C) (see
        ``layout``), uint8 or float32/float64 in [0, 1]. Alpha passes
        through untouched. The result has the input's kind.
    script: the path of a flare script, or a :class:`Script`.
    light: the light's position as fractions of the width and height;
        (0, 0) is the first pixel in memory. Not a number: ValueError.
    channels: ``"rgb"`` or ``"bgr"`` (OpenCV's order) for arrays.
    files: maps bitmap paths, exactly as the script writes them, to the
        bytes of BMP files; those are read from memory, other paths from disk.
    out: an array of the image's shape and dtype to write the result to
        (``out=image`` paints in place); it is returned.
    flare_list: a :class:`FlareList` to use and extend; by default each
        render has a fresh list. A render whose registrations a full list
        refused warns (RuntimeWarning).
    flare_only: paint the flare alone, on black (alpha kept), as
        ``flare render --flare-only``.
    strict: raise :class:`ScriptError` when :func:`check` reports anything.
    gray: ``None`` refuses gray images with a message that says how to
        convert them; ``"replicate"`` copies the gray channel into RGB and
        returns the RGB render.
    layout: for tensors, ``"chw"`` or ``"hwc"``; by default (C, H, W)
        unless only the last axis can hold channels.
    threads: how many threads draw the flare, in bands of rows (the GIL is
        released); ``None`` is one per core this process may use, at most
        one per 262,144 pixels. Pass 1 inside thread pools and DataLoader
        workers.

    8-bit images are painted in place, exactly as ``flare render`` paints
    them. Float images keep every pixel the flare leaves alone to the last
    bit: the flare is painted alone at 8 bits and screened onto them,
    ``out = x + f (1 - x)`` with ``f`` the layer over 255.
    """
    return _render(image, script, light, channels, files, out, flare_list, flare_only, strict, gray,
                   layout, threads, True)


def _render(image, script, light, channels, files, out, flare_list, flare_only, strict, gray, layout,
            threads, require_file):
    pixels, give_back, _ = _take(image, channels, gray, layout, out)
    x, y = _light_of(light)
    call = _Call(script, files, flare_list, channels, threads, strict, require_file,
                 pixels.shape[0] * pixels.shape[1])
    if pixels.dtype == np.uint8:
        result = _paint_uint8(call, pixels, x, y, out, flare_only)
    else:
        result = _paint_float(call, pixels, x, y, out, flare_only)
    return result if give_back is None else give_back(result)


def render_pair(image, script, light=(0.3, 0.3), *, channels: str = "rgb", files=None,
                strict: bool = False, gray=None, layout=None):
    """``(flared, layer)``: the render and the flare alone on black, as
    :func:`render` and ``render(..., flare_only=True)`` give them, from one
    run of the script (each element is drawn onto both). For flare-removal
    training pairs. Takes the images :func:`render` takes; see there."""
    return _render_pair(image, script, light, channels, files, strict, gray, layout, True)


def _render_pair(image, script, light, channels, files, strict, gray, layout, require_file):
    pixels, give_back, _ = _take(image, channels, gray, layout, None)
    x, y = _light_of(light)
    call = _Call(script, files, None, channels, 1, strict, require_file)
    if pixels.dtype == np.uint8:
        source = np.ascontiguousarray(pixels)
        flared = np.empty_like(source)
        layer3 = np.zeros(source.shape[:2] + (3,), np.uint8)
        call.paint(source, flared, x, y, layer3)
        # The layer is BGR; in the call's order and the image's channels.
        layer3 = layer3[..., ::-1] if call.rgb else layer3
        layer = np.zeros_like(source)
        layer[..., :3] = layer3
        if source.shape[2] == 4:
            layer[..., 3] = source[..., 3]
    else:
        layer8 = _flare_layer(call, pixels.shape, x, y)
        flared = _images.screen(pixels, layer8)
        layer = np.zeros_like(pixels)
        layer[..., :3] = layer8 / 255.0
        if pixels.shape[2] == 4:
            layer[..., 3] = pixels[..., 3]
    if give_back is None:
        return flared, layer
    return give_back(flared), give_back(layer)


def render_batch(images, scripts, lights, *, threads=None, channels: str = "rgb", files=None,
                 flare_only: bool = False, strict: bool = False, gray=None, layout=None):
    """Renders a batch across threads, one image per task (each render on
    one thread, the GIL released).

    images: a NumPy array (N, H, W, C) (uint8, or float in [0, 1]), a torch
        tensor (N, C, H, W) or (N, H, W, C), or a sequence of images
        :func:`render` takes. scripts: one script for all, or one per image.
    lights: one (x, y) for all, or N of them. threads: ``None`` is one per
        core this process may use.

    Returns a new batch of the input's kind: an array, a tensor or a list.
    The bytes are those of :func:`render` on each image, for any number of
    threads.
    """
    workers = _threads_of(threads)
    give_back = None
    if _images.is_tensor(images):
        taken = _images.take_tensor(images, gray, layout, "images", batch=True)
        batch, give_back = taken.pixels, taken.give_back
    elif isinstance(images, np.ndarray):
        if images.ndim != 4:
            raise ValueError(f"images must be an (N, H, W, C) array, not {images.shape}")
        batch = images
    else:
        batch = list(images)
    count = len(batch)
    stack = isinstance(batch, np.ndarray)
    script_list = _per_image(scripts, count, "scripts", lambda s: isinstance(s, (str, bytes, os.PathLike, Script)))
    light_list = _per_image(lights, count, "lights", lambda l: np.ndim(l) == 1)
    for light in light_list:
        _light_of(light)
    if isinstance(batch, np.ndarray) and batch.shape[3] in (3, 4):
        result = np.empty_like(batch)

        def one(i):
            render(batch[i], script_list[i], light_list[i], channels=channels, files=files,
                   out=result[i], flare_only=flare_only, strict=strict, threads=1)
    else:
        result = [None] * count

        def one(i):
            result[i] = render(batch[i], script_list[i], light_list[i], channels=channels, files=files,
                               flare_only=flare_only, strict=strict, gray=gray, layout=layout, threads=1)
    _for_each(count, workers, one)
    if isinstance(result, list) and (stack or give_back is not None):
        result = np.stack(result) if count else batch[:0]
    return give_back(result) if give_back is not None else result


def _for_each(count: int, workers: int, work) -> None:
    """Calls work(i) for i in range(count), on up to workers threads."""
    if workers == 1 or count <= 1:
        for i in range(count):
            work(i)
    else:
        with ThreadPoolExecutor(min(workers, count)) as pool:
            list(pool.map(work, range(count)))


def _per_image(value, count: int, what: str, is_single) -> list:
    if is_single(value):
        return [value] * count
    values = list(value)
    if len(values) != count:
        raise ValueError(f"{what} must be one for all images or one per image ({count}), not {len(values)}")
    return values


def _same_buffer(a: np.ndarray, b: np.ndarray) -> bool:
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.shape == b.shape and a.strides == b.strides)


def cache_info() -> dict:
    """The process's cache of decoded bitmap elements: ``limit_bytes``,
    ``bytes`` and ``entries`` held, ``hits`` (registerflare lines served
    from it), ``misses`` (bitmaps read) and ``evictions``.

    Every render keeps the bitmaps its script registers, keyed by the file's
    identity (device, inode, size, modification and change times) or by the
    bytes served through ``files=``, so that the next render, on a fresh list
    or not, draws them without reading them again. The bytes are exactly
    those of a render that reads them. A file rewritten in place is read
    again; two writes of the same size within the file system's timestamp
    granularity cannot be told apart (replace files by renaming them, or
    call :func:`clear_cache`).
    """
    return dict(_native.cache_stats())


def set_cache_limit(limit_bytes: int) -> None:
    """Bounds the cache of decoded bitmaps (256 MiB by default; 0 keeps
    nothing). Entries beyond it are dropped at once, least recently used
    first; elements a :class:`FlareList` still holds stay alive with it."""
    if isinstance(limit_bytes, bool) or not isinstance(limit_bytes, (int, np.integer)):
        raise TypeError(f"limit_bytes must be an int, not {type(limit_bytes).__name__}")
    _native.set_cache_limit(max(-1, min(int(limit_bytes), 2**63 - 1)))


def clear_cache() -> None:
    """Drops every decoded bitmap the cache holds."""
    _native.clear_cache()


def check(script, files=None) -> list:
    """The script's diagnostics as a list of ``(line, message)``, the same as
    ``flare check`` prints: unknown commands and names, numbers not read,
    refused bitmaps, and so on. Empty for a clean script."""
    script = _script_of(script)
    served = _files_of(files)
    _require_script_file(script)
    return [(line, message) for line, message in _native.check(script.path, script.folder, served)]
