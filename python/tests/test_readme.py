"""The README's Python examples run as printed."""

import re
import subprocess
import sys

import numpy as np
from PIL import Image

from conftest import EXAMPLES, ROOT


def readme_examples():
    text = (ROOT / "README.md").read_text()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_readme_examples_run(tmp_path):
    (tmp_path / "examples").symlink_to(EXAMPLES)
    examples = readme_examples()
    assert examples
    for code in examples:
        done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr
    background = np.asarray(Image.open(EXAMPLES / "background.png"))
    sun = np.asarray(Image.open(tmp_path / "sun.png"))
    assert sun.shape == background.shape and not np.array_equal(sun, background)
    assert Image.open(tmp_path / "augmented.jpg").size == (4 * 320, 320)
