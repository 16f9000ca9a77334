"""Objects that travel to workers (pickles, spawn-mode DataLoader workers),
and the errors and warnings that replace silent no-ops."""

import pickle
import subprocess
import sys

import numpy as np
import pytest
import torch  # installed by scripts/install-deps.sh

import flarescript
from flarescript import FlareList, Script, ScriptError
from flarescript.augment import RandomFlare, worker_init_fn

from conftest import EXAMPLES, blob



def test_text_scripts_and_lists_pickle_by_their_sources(photo, tmp_path):
    text = (EXAMPLES / "custom.flare").read_bytes()
    script = Script.from_text(text, folder=EXAMPLES)
    copy = pickle.loads(pickle.dumps(script))
    del script  # the copy holds a text of its own
    assert np.array_equal(flarescript.render(photo, copy), flarescript.render(photo, EXAMPLES / "custom.flare"))
    assert pickle.loads(pickle.dumps(Script(EXAMPLES / "sun.flare"))).path == Script(EXAMPLES / "sun.flare").path

    (tmp_path / "dot.bmp").write_bytes(blob(13, 2))
    kept = FlareList()
    flarescript.render(photo, Script.from_text("registerflare dot\ndot.bmp\n", folder=tmp_path), flare_list=kept)
    flarescript.render(photo, EXAMPLES / "custom.flare", flare_list=kept)
    arrived = pickle.loads(pickle.dumps(kept))
    assert arrived.names == kept.names
    draw = Script.from_text("size 60\ndrawflare dot\ndrawflare iris\n")
    assert np.array_equal(flarescript.render(photo, draw, flare_list=arrived),
                          flarescript.render(photo, draw, flare_list=kept))
    # A list whose bitmaps are gone where it arrives says what to do.
    sent = pickle.dumps(kept)
    (tmp_path / "dot.bmp").unlink()
    with pytest.raises(ValueError, match="Script.from_text"):
        pickle.loads(sent)


class Crops(torch.utils.data.Dataset):
    """Crops of the background with a random flare, by index."""

    def __init__(self, transform):
        from PIL import Image
        self.photo = np.asarray(Image.open(EXAMPLES / "background.png").convert("RGB"))[:96, :128]
        self.transform = transform

    def __len__(self):
        return 10

    def __getitem__(self, i):
        return torch.from_numpy(self.transform(self.photo.copy(), index=i))


def test_spawned_dataloader_workers_give_the_local_bytes():
    transform = RandomFlare([Script.from_text((EXAMPLES / "custom.flare").read_bytes(), folder=EXAMPLES),
                             EXAMPLES / "classic.flare"], seed=21, light_region=(-0.2, 0, 1.2, 1))
    data = Crops(transform)
    local = torch.stack([data[i] for i in range(len(data))])
    loader = torch.utils.data.DataLoader(data, batch_size=3, num_workers=2, worker_init_fn=worker_init_fn,
                                         multiprocessing_context="spawn")
    assert torch.equal(torch.cat(list(loader)), local)


STRICT = [
    ("missing element", "drawflare simplespott\n", "simplespott"),
    ("refused bitmap", "registerflare gone\nmissing.bmp\ndrawflare gone\n", "missing.bmp"),
    ("not a script", None, "unknown command"),
]


@pytest.mark.parametrize("what, text, words", STRICT, ids=[s[0] for s in STRICT])
def test_strict_renders_raise_what_check_reports(what, text, words, photo):
    script = EXAMPLES / "background.png" if text is None else Script.from_text(text)
    flarescript.render(photo, script)  # without strict: silent, as the library is
    with pytest.raises(ScriptError) as raised:
        flarescript.render(photo, script, strict=True)
    assert isinstance(raised.value, ValueError)
    assert raised.value.diagnostics == flarescript.check(script)
    assert words in str(raised.value)
    flarescript.render(photo, EXAMPLES / "classic.flare", strict=True)


def test_mistakes_that_would_draw_nothing_are_told(photo):
    for text in ("size 20\ndrawflare simplespot\n", "drawflare simplespot"):
        with pytest.raises(FileNotFoundError, match="Script.from_text"):
            flarescript.render(photo, text)
    with pytest.raises(ValueError, match="NaN"):
        flarescript.render(photo, EXAMPLES / "sun.flare", (0.5, float("nan")))
    kept = FlareList()
    registering = Script.from_text("".join(f"registerflare e{i}\nsq.bmp\n" for i in range(60)),
                                   folder=EXAMPLES / "elements")
    with pytest.warns(RuntimeWarning, match="full"):
        flarescript.render(photo, registering, files={"sq.bmp": blob(6, 1)}, flare_list=kept)
    assert len(kept) == flarescript.LIST_CAPACITY


def test_the_module_shows_its_public_names():
    assert flarescript.__version__.count(".") == 2
    public = dir(flarescript)
    assert set(public) >= {"render", "render_batch", "render_pair", "augment", "dask", "ScriptError",
                           "__version__"}
    assert not [name for name in public if name.startswith("_") and name != "__version__"]
    assert "np" not in public and "os" not in public


def test_the_module_works_without_torch(tmp_path):
    # torch is optional: with it unimportable the module and its augment
    # layer import and paint arrays.
    program = f"""
import sys
sys.modules["torch"] = None
import numpy as np
import flarescript
from flarescript.augment import RandomFlare
image = np.zeros((20, 30, 3), np.uint8)
out = RandomFlare({str(EXAMPLES / "sun.flare")!r}, seed=1)(image, index=0)
assert out.any() and sys.modules["torch"] is None
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
