import re
from importlib import metadata
from pathlib import Path

import flarescript


def test_version_is_the_projects():
    cmake = (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    project = re.search(r"project\(flare VERSION ([0-9.]+)", cmake).group(1)
    assert flarescript.__version__ == project
    assert metadata.version("flarescript") == project
