"""The images people have, as the library paints them: 8-bit (H, W, 3|4)
arrays. Float images and torch tensors are taken apart here and put back
together after the render; torch is imported only when a tensor is given."""

from __future__ import annotations

import numpy as np

GRAY_HINT = ("gray images are not painted: convert to RGB first (np.repeat(image[..., None], 3, "
             "axis=-1), image.convert('RGB'), tensor.expand(3, -1, -1)), or pass gray='replicate' "
             "to get an RGB result; images must have shape (H, W, 3) or (H, W, 4)")


def is_tensor(image) -> bool:
    return type(image).__module__.split(".", 1)[0] == "torch" and hasattr(image, "device")


class Taken:
    """An image taken apart: ``pixels`` is a NumPy (H, W, 3|4) array of
    uint8, float32 or float64, and ``give_back`` turns a result of the same
    kind into what the caller gave."""

    __slots__ = ("pixels", "give_back")

    def __init__(self, pixels, give_back):
        self.pixels = pixels
        self.give_back = give_back


def _check_dtype(a: np.ndarray, what: str) -> None:
    if a.dtype not in (np.uint8, np.float32, np.float64):
        raise TypeError(f"{what} must have dtype uint8 (or float32/float64 in [0, 1]), not {a.dtype}")


def _gray(a: np.ndarray, gray, what: str) -> np.ndarray:
    """a with its gray channel replicated into RGB, or the error."""
    if gray is None:
        raise ValueError(f"{what} is gray, of shape {a.shape}: {GRAY_HINT}")
    if gray != "replicate":
        raise ValueError(f"gray must be None or 'replicate', not {gray!r}")
    plane = a if a.ndim == 2 else a[..., 0]
    return np.repeat(plane[..., None], 3, axis=-1)


def take_array(a, gray, what: str = "image") -> np.ndarray:
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{what} must be a NumPy uint8 or float array, a Pillow image or a torch "
                        f"tensor, not {type(a).__name__}")
    _check_dtype(a, what)
    if a.ndim == 2 or (a.ndim == 3 and a.shape[2] == 1):
        return _gray(a, gray, what)
    if a.ndim != 3 or a.shape[2] not in (3, 4):
        raise ValueError(f"{what} must have shape (H, W, 3) or (H, W, 4), not {a.shape}")
    if a.dtype != np.uint8:
        check_unit_range(a, what)
    return a


def check_unit_range(a: np.ndarray, what: str) -> None:
    if a.size == 0:
        return
    low, high = np.min(a), np.max(a)
    if not (low >= 0 and high <= 1):
        raise ValueError(f"{what} is a float image with values from {low} to {high}: float images "
                         f"must hold values in [0, 1] (scale 8-bit values by 1/255)")


def tensor_layout(shape, layout) -> str:
    if layout is not None:
        if layout not in ("chw", "hwc"):
            raise ValueError(f"layout must be 'chw' or 'hwc', not {layout!r}")
        return layout
    # torchvision's convention, unless only the last axis can hold channels.
    if len(shape) >= 3 and shape[-3] not in (1, 3, 4) and shape[-1] in (1, 3, 4):
        return "hwc"
    return "chw"


def take_tensor(t, gray, layout, what: str = "image", batch: bool = False) -> Taken:
    import torch

    if t.device.type != "cpu":
        raise ValueError(f"{what} is a tensor on device '{t.device}': flarescript paints on the "
                         f"CPU; pass {what}.cpu() and move the result back with .to(device)")
    if t.dtype not in (torch.uint8, torch.float32, torch.float64):
        raise TypeError(f"{what} must be a uint8 tensor or a float32/float64 one in [0, 1], not {t.dtype}")
    dims = 4 if batch else 3
    if t.ndim == dims - 1 and gray is not None:
        t = t.unsqueeze(-3)  # (H, W) gray: one channel
    if t.ndim != dims:
        raise ValueError(f"{what} must be a tensor of shape {'(N, C, H, W) or (N, H, W, C)' if batch else '(C, H, W) or (H, W, C)'}, "
                         f"not {tuple(t.shape)}")
    order = tensor_layout(tuple(t.shape), layout)
    dtype = t.dtype
    a = t.detach().numpy()
    if order == "chw":
        a = np.moveaxis(a, -3, -1)
    channels = a.shape[-1]
    if channels == 1:
        if gray is None:
            raise ValueError(f"{what} is gray, of shape {tuple(t.shape)}: {GRAY_HINT}")
        if gray != "replicate":
            raise ValueError(f"gray must be None or 'replicate', not {gray!r}")
        a = np.repeat(a, 3, axis=-1)
    elif channels not in (3, 4):
        raise ValueError(f"{what} must have 3 or 4 channels, not {channels} (shape {tuple(t.shape)}, "
                         f"read as {order.upper()}; pass layout= to say otherwise)")
    if a.dtype != np.uint8:
        check_unit_range(a, what)
    a = np.ascontiguousarray(a)

    def give_back(result: np.ndarray):
        r = np.moveaxis(result, -1, -3) if order == "chw" else result
        return torch.from_numpy(np.ascontiguousarray(r)).to(dtype)

    return Taken(a, give_back)


def screen(base: np.ndarray, layer: np.ndarray) -> np.ndarray:
    """The float image base (colour channels first) with the 8-bit flare
    layer screened onto it: base + l (1 - base), l = layer / 255. Where the
    layer is 0 the result is base itself, to the last bit."""
    colour = base[..., :3].astype(np.float64)
    l = layer[..., :3].astype(np.float64) / 255.0
    out = base.copy()
    out[..., :3] = colour + l * (1.0 - colour)
    return out
