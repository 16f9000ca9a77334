"""Flare augmentation on a Dask cluster (``dask.distributed``).

    from dask.distributed import Client
    from flarescript.augment import RandomFlare
    import flarescript.dask

    with Client(n_workers=4) as client:
        transform = RandomFlare(["examples/classic.flare"], seed=7)
        paths = flarescript.dask.augment_folder(client, transform, "photos", "flared")

Image ``i`` of a run (in the order of ``inputs``) is painted with
``transform(image, index=start_index + i)``, so the bytes do not depend on
the cluster, the number of workers or which worker ran what, and equal a
local loop's. The transform, with its scripts and the bitmaps they register
(a :class:`flarescript.augment.RandomFlare` carries them), is sent to each
worker once. A task that a dying worker did not finish is run again by the
scheduler; outputs are written to a temporary name and renamed into place,
so a folder ends with exactly one whole file per input.
"""

from __future__ import annotations

import glob
import os
import uuid
from typing import Optional, Sequence

import numpy as np

__all__ = ["augment_folder", "augment_array"]

_TEMPORARY = ".flarescript-part-"


def _read(path: str) -> np.ndarray:
    from PIL import Image

    with Image.open(path) as image:
        if image.mode not in ("RGB", "RGBA"):
            image = image.convert("RGBA" if "A" in image.getbands() else "RGB")
        return np.array(image)


def _write_png(array: np.ndarray, path: str) -> None:
    from PIL import Image

    folder, name = os.path.split(path)
    temporary = os.path.join(folder, f"{_TEMPORARY}{uuid.uuid4().hex}-{name}")
    try:
        Image.fromarray(array).save(temporary, format="PNG")
        os.replace(temporary, path)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def _augment_file(source: str, target: Optional[str], index: int, transform):
    out = transform(_read(source), index=index)
    out = np.asarray(out)
    if target is None:
        return out
    _write_png(out, target)
    return target


def _inputs_of(inputs, pattern: str) -> list:
    if isinstance(inputs, (str, os.PathLike)) and os.path.isdir(inputs):
        return sorted(glob.glob(os.path.join(os.fspath(inputs), pattern)))
    if isinstance(inputs, (str, os.PathLike)):
        raise NotADirectoryError(f"{os.fspath(inputs)!r} is not a folder; pass a folder or a list of paths")
    return [os.fspath(p) for p in inputs]


def augment_folder(client, transform, inputs, output_folder=None, *, pattern: str = "*.png",
                   start_index: int = 0) -> list:
    """Maps ``transform`` over picture files on the client's cluster.

    inputs: a folder (its files matching ``pattern``, in sorted order) or a
        sequence of paths, which the workers must be able to read.
    output_folder: where the results go, as ``<name of the input>.png``
        (PNG, whatever the input's format); it is made if missing. None
        returns the results as arrays instead.
    start_index: the index of the first picture (for runs in parts).

    Returns the output paths (or arrays), in the order of the inputs.
    """
    sources = _inputs_of(inputs, pattern)
    if output_folder is None:
        targets = [None] * len(sources)
    else:
        output_folder = os.fspath(output_folder)
        os.makedirs(output_folder, exist_ok=True)
        names = [os.path.splitext(os.path.basename(s))[0] + ".png" for s in sources]
        if len(set(names)) != len(names):
            raise ValueError("two inputs have the same name: their outputs would overwrite each other")
        targets = [os.path.join(output_folder, n) for n in names]
    # Keys of this run's own: a key equal to one an earlier run is letting
    # go of could be forgotten under this run's tasks.
    shipped = client.scatter(transform, broadcast=True, hash=False)
    indices = [start_index + i for i in range(len(sources))]
    futures = client.map(_augment_file, sources, targets, indices, transform=shipped, pure=False)
    results = client.gather(futures)
    if output_folder is not None:
        # Parts a killed worker left behind.
        for part in glob.glob(os.path.join(output_folder, _TEMPORARY + "*")):
            try:
                os.remove(part)
            except OSError:
                pass
    return results


def _augment_block(block: np.ndarray, transform, start_index: int, block_info=None) -> np.ndarray:
    first = block_info[0]["array-location"][0][0] + start_index
    out = np.empty_like(block)
    for i in range(block.shape[0]):
        out[i] = np.asarray(transform(block[i], index=first + i))
    return out


def augment_array(images, transform, *, start_index: int = 0):
    """``transform`` over a Dask array of images (N, H, W, C), lazily: a Dask
    array of the results, chunked as the input along N (the other axes are
    made whole). Image ``i`` gets ``index=start_index + i``. The transform
    is one key of the graph, sent to each worker once."""
    import dask
    import dask.array as da

    if images.ndim != 4:
        raise ValueError(f"images must be an (N, H, W, C) array, not of shape {images.shape}")
    images = images.rechunk({1: -1, 2: -1, 3: -1})
    shipped = dask.delayed(transform, pure=True)
    return da.map_blocks(_augment_block, images, shipped, int(start_index), dtype=images.dtype)
