"""The Python examples of the README and of the module's guide run as
printed, each as a program file of its own (spawned workers re-import it)."""

import re
import subprocess
import sys

import numpy as np
from PIL import Image

from conftest import EXAMPLES, ROOT


def section(text, title):
    return text.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


def examples_of(text):
    return re.findall(r"```python\n(.*?)```", text, re.S)


def run_all(examples, folder):
    assert examples
    (folder / "examples").symlink_to(EXAMPLES)
    for number, code in enumerate(examples):
        program = folder / f"example{number}.py"
        program.write_text(code)
        done = subprocess.run([sys.executable, str(program)], cwd=folder, capture_output=True, text=True,
                              timeout=300)
        assert done.returncode == 0, (code, done.stderr)


def test_readme_python_examples_run(tmp_path):
    run_all(examples_of(section((ROOT / "README.md").read_text(), "Python")), tmp_path)
    background = np.asarray(Image.open(EXAMPLES / "background.png"))
    sun = np.asarray(Image.open(tmp_path / "sun.png"))
    assert sun.shape == background.shape and not np.array_equal(sun, background)
    assert Image.open(tmp_path / "augmented.jpg").size == (4 * 320, 320)


def test_readme_training_data_examples_run(tmp_path):
    run_all(examples_of(section((ROOT / "README.md").read_text(), "Training data")), tmp_path)
    for i in range(4):
        assert Image.open(tmp_path / f"pair{i}.png").size == (3 * 256, 256)
    assert sorted(p.name for p in (tmp_path / "flared").iterdir()) == [f"{i:03d}.png" for i in range(8)]


def test_module_guide_examples_run(tmp_path):
    run_all(examples_of((ROOT / "python" / "README.md").read_text()), tmp_path)
