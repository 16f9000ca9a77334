"""same_pixels.py A B: exit 0 when two pictures hold the same RGB pixels."""
import sys

from PIL import Image

a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
if a.size != b.size or a.tobytes() != b.tobytes():
    sys.exit(f"{sys.argv[1]} and {sys.argv[2]} differ")
