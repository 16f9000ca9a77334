"""Scripted lens flares on NumPy arrays and Pillow images.

    import flarescript
    out = flarescript.render(image, "sun.flare", light=(0.3, 0.25))

``image`` is a NumPy ``uint8`` array of shape (H, W, 3) or (H, W, 4), RGB(A)
by default or BGR(A) with ``channels="bgr"``, or a Pillow image in mode RGB or
RGBA. Every render gives the same bytes as the C library's ``DoFlare``
on the same pixels. Rendering releases the GIL.
"""

from __future__ import annotations

import errno
import os
import stat
import tempfile
import weakref
from collections.abc import Mapping
from typing import Optional, Union

import numpy as np

from . import _native

__all__ = ["render", "check", "FlareList", "Script", "LIST_CAPACITY", "BUILT_IN_NAMES",
           "__version__"]

#: The release, as the C library and the flare tool of the same build say it.
__version__: str = _native.VERSION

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

    __slots__ = ("path", "folder", "_finalizer", "__weakref__")

    def __init__(self, path: PathLike, folder: Optional[PathLike] = ...):
        if not isinstance(path, (str, bytes, os.PathLike)):
            raise TypeError(f"script must be a path or a Script, not {type(path).__name__}")
        self.path = os.fsencode(path)
        if folder is ...:
            folder = os.path.dirname(os.path.abspath(self.path))
        self.folder = None if folder is None else os.fsencode(folder)
        self._finalizer = None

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
        return script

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

    __slots__ = ("_native",)

    def __init__(self):
        self._native = _native.ElementList()

    @property
    def names(self) -> list:
        """The element names, in the order they were added (empty until the
        first render adds the built-ins)."""
        return [os.fsdecode(n) for n in self._native.names()]

    def __len__(self) -> int:
        return len(self._native.names())

    def __repr__(self) -> str:
        return f"FlareList({self.names!r})"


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
        raise FileNotFoundError(errno.ENOENT, "no such flare script", os.fsdecode(path)) from None
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(errno.EISDIR, "the flare script is a folder", os.fsdecode(path))
    if not os.access(path, os.R_OK):
        raise PermissionError(errno.EACCES, "the flare script cannot be read", os.fsdecode(path))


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
    # The library takes 32-bit floats: round here, where a value beyond
    # their range becomes an infinity instead of an undefined conversion.
    with np.errstate(over="ignore"):
        return float(np.float32(x)), float(np.float32(y))


def _checked_array(a, what: str) -> np.ndarray:
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{what} must be a NumPy uint8 array or a Pillow image, not {type(a).__name__}")
    if a.dtype != np.uint8:
        raise TypeError(f"{what} must have dtype uint8, not {a.dtype}")
    if a.ndim != 3 or a.shape[2] not in (3, 4):
        raise ValueError(f"{what} must have shape (H, W, 3) or (H, W, 4), not {a.shape}")
    return a


def _pillow_image_type():
    try:
        from PIL import Image
    except ImportError:
        return None
    return Image.Image


def render(image, script, light=(0.3, 0.3), *, channels: str = "rgb", files=None, out=None,
           flare_list: Optional[FlareList] = None):
    """Paints the flare that ``script`` describes onto ``image``.

    image: a NumPy ``uint8`` array of shape (H, W, 3) or (H, W, 4), or a
        Pillow image in mode RGB or RGBA. Alpha passes through untouched.
        Non-contiguous arrays are copied first.
    script: the path of a flare script, or a :class:`Script`.
    light: the light's position as fractions of the width and height;
        (0, 0) is the first pixel in memory.
    channels: ``"rgb"`` or ``"bgr"`` (OpenCV's order) for arrays.
    files: maps bitmap paths, exactly as the script writes them, to the
        bytes of BMP files; those are read from memory, other paths from disk.
    out: a C-contiguous ``uint8`` array of the image's shape to write the
        result to (``out=image`` paints in place); it is returned.
    flare_list: a :class:`FlareList` to use and extend; by default each
        render has a fresh list.

    Returns a new array (or ``out``), or a new Pillow image for a Pillow
    input. Raises TypeError or ValueError for arguments of the wrong kind or
    shape, FileNotFoundError when the script file does not exist.
    """
    if channels not in ("rgb", "bgr"):
        raise ValueError(f"channels must be 'rgb' or 'bgr', not {channels!r}")
    pillow_type = _pillow_image_type()
    pillow_mode = None
    if pillow_type is not None and isinstance(image, pillow_type):
        if image.mode not in ("RGB", "RGBA"):
            raise ValueError(f"Pillow images must be in mode RGB or RGBA, not {image.mode!r}: "
                             f"use image.convert('RGB')")
        if channels != "rgb":
            raise ValueError("Pillow images are RGB: leave channels at 'rgb'")
        if out is not None:
            raise TypeError("out takes a NumPy array; for a Pillow image a new image is returned")
        pillow_mode = image.mode
        image = np.asarray(image)
    source = _checked_array(image, "image")
    x, y = _light_of(light)
    if flare_list is not None and not isinstance(flare_list, FlareList):
        raise TypeError(f"flare_list must be a FlareList, not {type(flare_list).__name__}")
    script = _script_of(script)
    served = _files_of(files)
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
    if not source.flags.c_contiguous:
        source = np.ascontiguousarray(source)
    elif target is not source and np.may_share_memory(source, target) and not _same_buffer(source, target):
        source = source.copy()
    _require_script_file(script)
    _native.render(source, target, channels == "rgb", script.path, script.folder, x, y,
                   None if flare_list is None else flare_list._native, served)
    if pillow_mode is not None:
        from PIL import Image
        return Image.fromarray(target, pillow_mode)
    return target


def _same_buffer(a: np.ndarray, b: np.ndarray) -> bool:
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.shape == b.shape and a.strides == b.strides)


def check(script, files=None) -> list:
    """The script's diagnostics as a list of ``(line, message)``, the same as
    ``flare check`` prints: unknown commands and names, numbers not read,
    refused bitmaps, and so on. Empty for a clean script."""
    script = _script_of(script)
    served = _files_of(files)
    _require_script_file(script)
    return [(line, message) for line, message in _native.check(script.path, script.folder, served)]
