"""The plug-in in real GIMP: every case in one gimp-console batch, each
result compared with what `flare render` writes for the same picture.

gimp-console exits 0 even when a batch command fails, so the batch ends
with a marker line that is checked, and every result file is checked.

usage: batch_test.py FLARE PLUGIN_FOLDER EXAMPLES WORK_FOLDER
"""

import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pictures import make_inputs, read_picture, write_png  # noqa: E402

MARKER = "FLARE-GIMP-BATCH-DONE"
LIGHTS = [(0.3, 0.3), (0.75, 0.6), (-0.2, 1.3)]
SELECTION = (40, 30, 200, 150)  # x, y, width, height: hard-edged
LAYER_OFFSET = (180, 60)  # the 200 x 150 layer overhangs the canvas's right edge

SCHEME_HELPERS = r"""
(define (load-image path) (car (file-png-load RUN-NONINTERACTIVE path path)))
(define (save img drw path)
  (file-png-save2 RUN-NONINTERACTIVE img drw path path 0 1 0 0 0 0 0 0 1))
(define (say . parts) (gimp-message (apply string-append parts)))
(define (paint-case in script x y out)
  (let* ((img (load-image in)) (drw (car (gimp-image-get-active-drawable img))))
    (plug-in-flare-script RUN-NONINTERACTIVE img drw script x y FALSE)
    (save img drw out) (gimp-image-delete img)))
(define (selection-case in script x y sx sy sw sh out)
  (let* ((img (load-image in)) (drw (car (gimp-image-get-active-drawable img))))
    (gimp-context-set-feather FALSE)
    (gimp-context-set-antialias FALSE)
    (gimp-image-select-rectangle img CHANNEL-OP-REPLACE sx sy sw sh)
    (plug-in-flare-script RUN-NONINTERACTIVE img drw script x y FALSE)
    (save img drw out) (gimp-image-delete img)))
(define (offset-case in layer ox oy script x y out)
  (let* ((img (load-image in)) (lay (car (gimp-file-load-layer RUN-NONINTERACTIVE img layer))))
    (gimp-image-insert-layer img lay 0 0)
    (gimp-layer-set-offsets lay ox oy)
    (plug-in-flare-script RUN-NONINTERACTIVE img lay script x y FALSE)
    (save img lay out) (gimp-image-delete img)))
(define (layer-case in script x y sx sy sw sh out-layer out-flat)
  (let* ((img (load-image in)) (drw (car (gimp-image-get-active-drawable img))))
    (if (> sw 0) (begin (gimp-context-set-feather FALSE)
                        (gimp-image-select-rectangle img CHANNEL-OP-REPLACE sx sy sw sh)))
    (plug-in-flare-script RUN-NONINTERACTIVE img drw script x y TRUE)
    (let* ((layers (gimp-image-get-layers img)) (flare (vector-ref (cadr layers) 0)))
      (say "flare layer: count " (number->string (car layers))
           " screen " (if (= (car (gimp-layer-get-mode flare)) LAYER-MODE-SCREEN) "yes" "no")
           " perceptual " (if (= (car (gimp-layer-get-blend-space flare))
                                 LAYER-COLOR-SPACE-RGB-PERCEPTUAL) "yes" "no"))
      (save img flare out-layer)
      (save img (car (gimp-image-flatten img)) out-flat))
    (gimp-image-delete img)))
(define (float-case in script x y out out-plain)
  (let* ((img (load-image in)) (plain (car (gimp-image-duplicate img))))
    (gimp-image-convert-precision img PRECISION-FLOAT-LINEAR)
    (gimp-image-convert-precision plain PRECISION-FLOAT-LINEAR)
    (plug-in-flare-script RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img))
                          script x y FALSE)
    (gimp-image-convert-precision img PRECISION-U16-GAMMA)
    (gimp-image-convert-precision plain PRECISION-U16-GAMMA)
    (save img (car (gimp-image-get-active-drawable img)) out)
    (save plain (car (gimp-image-get-active-drawable plain)) out-plain)
    (gimp-image-delete img) (gimp-image-delete plain)))
(define (last-values-case in script x y out)
  (let* ((img (load-image in)) (drw (car (gimp-image-get-active-drawable img)))
         (other (car (gimp-image-duplicate img))))
    (plug-in-flare-script RUN-NONINTERACTIVE img drw script x y FALSE)
    (plug-in-flare-script RUN-WITH-LAST-VALS other (car (gimp-image-get-active-drawable other))
                          "" 0 0 FALSE)
    (save other (car (gimp-image-get-active-drawable other)) out)
    (gimp-image-delete img) (gimp-image-delete other)))
(define (refused-case name in script group)
  (let* ((img (load-image in)) (drw (car (gimp-image-get-active-drawable img))) (said "accepted"))
    (if group (begin (set! drw (car (gimp-layer-group-new img))) (gimp-image-insert-layer img drw 0 0)))
    (call-with-current-continuation
      (lambda (k)
        (set! *error-hook* (lambda args (set! said (car args)) (k #f)))
        (plug-in-flare-script RUN-NONINTERACTIVE img drw script 0.3 0.3 FALSE)))
    (set! *error-hook* throw)
    (say "refused " name ": " said)
    (gimp-image-delete img)))
"""


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def scheme_number(value):
    return repr(float(value))


class Run:
    def __init__(self, flare, examples, work):
        self.flare, self.examples, self.work = flare, examples, work
        self.inputs = make_inputs(f"{examples}/background.png", work)
        self.calls, self.checks, self.failures = [], [], []

    def out(self, name):
        return f"{self.work}/out-{name}.png"

    def call(self, name, *args):
        self.calls.append("(" + name + " " + " ".join(
            scheme_number(a) if isinstance(a, (int, float)) else scheme_string(a) for a in args) + ")")

    def render(self, name, script, picture, light, *extra):
        path = self.out("ref-" + name)
        subprocess.run([self.flare, "render", script, picture, "-o", path,
                        "--light", "%r,%r" % light, *extra], check=True)
        return read_picture(path)

    def expect(self, name, check):
        self.checks.append((name, check))

    def fail(self, name, why):
        self.failures.append(f"{name}: {why}")


def same(name, run, got, want):
    if got.shape != want.shape:
        run.fail(name, f"shape {got.shape}, expected {want.shape}")
    elif not np.array_equal(got, want):
        run.fail(name, f"{int(np.any(got != want, axis=2).sum())} pixels differ")


def plan(run):
    scripts = sorted(f for f in os.listdir(run.examples) if f.endswith(".flare"))
    rgb, rgba = run.inputs["rgb"], run.inputs["rgba"]
    classic = f"{run.examples}/classic.flare"

    # Every example at three lights, on RGB and RGBA: the pixels of `flare
    # render`, alpha untouched.
    for script in scripts:
        for i, light in enumerate(LIGHTS):
            for kind, picture in (("rgb", rgb), ("rgba", rgba)):
                name = f"{kind}-{script[:-6]}-{i}"
                path = f"{run.examples}/{script}"
                run.call("paint-case", picture, path, *light, run.out(name))
                run.expect(name, lambda n=name, p=path, pic=picture, li=light:
                           same(n, run, read_picture(run.out(n)), run.render(n, p, pic, li)))

    # A flare that lights most of the picture, and one on a tall picture
    # whose lit tiles span many rows.
    for name, picture, script, light in (
            ("most-lit", rgb, f"{run.examples}/sun.flare", (0.5, 0.5)),
            ("tall", run.inputs["tall"], classic, (0.3, 0.2))):
        run.call("paint-case", picture, script, *light, run.out(name))
        run.expect(name, lambda n=name, p=script, pic=picture, li=light:
                   same(n, run, read_picture(run.out(n)), run.render(n, p, pic, li)))

    # A hard-edged selection: the render inside, the picture outside.
    def check_selection(name="selection"):
        x, y, w, h = SELECTION
        want = read_picture(rgb).copy()
        ref = run.render(name, classic, rgb, (0.5, 0.5))
        want[y:y + h, x:x + w] = ref[y:y + h, x:x + w]
        same(name, run, read_picture(run.out(name)), want)
    run.call("selection-case", rgb, classic, 0.5, 0.5, *SELECTION, run.out("selection"))
    run.expect("selection", check_selection)

    # A layer with an offset, overhanging the canvas: the part of the
    # canvas-sized flare that falls on it; its part off the canvas untouched.
    def check_offset(name="offset"):
        layer = read_picture(run.inputs["layer"])
        ox, oy = LAYER_OFFSET
        canvas = np.zeros((240, 320, 3), np.uint8)
        seen = 320 - ox
        canvas[oy:oy + 150, ox:] = layer[:, :seen]
        write_png(run.out("offset-canvas"), canvas)
        ref = run.render(name, classic, run.out("offset-canvas"), (0.6, 0.4))
        want = layer.copy()
        want[:, :seen] = ref[oy:oy + 150, ox:]
        same(name, run, read_picture(run.out(name)), want)
    run.call("offset-case", rgb, run.inputs["layer"], *LAYER_OFFSET, classic, 0.6, 0.4,
             run.out("offset"))
    run.expect("offset", check_offset)

    # 16 bits: pixels the flare leaves alone keep their 16-bit values; the
    # others lie within one 8-bit level of the 8-bit render.
    def check_sixteen(name="rgb16"):
        source = read_picture(run.inputs["rgb16"]).astype(np.int64)
        got = read_picture(run.out(name)).astype(np.int64)
        ref = run.render(name, classic, run.inputs["rgb16"], (0.4, 0.45)).astype(np.int64)
        if got.shape != source.shape or read_picture(run.out(name)).dtype != np.uint16:
            return run.fail(name, f"not a 16-bit picture of the input's size: {got.shape}")
        untouched = np.all(ref == ((source + 128) // 257) * 257, axis=2)
        if not np.array_equal(got[untouched], source[untouched]):
            run.fail(name, "pixels the flare leaves alone were changed")
        if np.abs(got - ref).max() > 257:
            run.fail(name, f"{int(np.abs(got - ref).max())} from the 8-bit render (at most 257)")
        if untouched.all():
            run.fail(name, "the flare touched nothing")
    run.call("paint-case", run.inputs["rgb16"], classic, 0.4, 0.45, run.out("rgb16"))
    run.expect("rgb16", check_sixteen)

    # Linear float: the same, against the picture taken to float and back
    # without the flare (GIMP's conversions are no part of the plug-in).
    def check_float(name="float"):
        plain = read_picture(run.out("float-plain")).astype(np.int64)
        got = read_picture(run.out(name)).astype(np.int64)
        ref = run.render(name, classic, run.inputs["rgb16"], (0.4, 0.45)).astype(np.int64)
        source = read_picture(run.inputs["rgb16"]).astype(np.int64)
        untouched = np.all(ref == ((source + 128) // 257) * 257, axis=2)
        if not np.array_equal(got[untouched], plain[untouched]):
            run.fail(name, "pixels the flare leaves alone were changed")
        if np.abs(got - ref).max() > 257 + 2:
            run.fail(name, f"{int(np.abs(got - ref).max())} from the 8-bit render")
    run.call("float-case", run.inputs["rgb16"], classic, 0.4, 0.45, run.out("float"),
             run.out("float-plain"))
    run.expect("float", check_float)

    # The flare alone on a new Screen layer: `flare render --flare-only`;
    # opaque, or with a selection opaque inside it and transparent outside.
    def check_layer(name, selection):
        got = read_picture(run.out(name))
        ref = run.render(name, classic, rgb, (0.35, 0.4), "--flare-only")
        if selection is None:
            return same(name, run, got, ref)
        x, y, w, h = selection
        inside = np.zeros(got.shape[:2], bool)
        inside[y:y + h, x:x + w] = True
        if got.shape[2] != 4 or not np.array_equal(got[..., 3], np.where(inside, 255, 0)):
            return run.fail(name, "not opaque in the selection and transparent outside")
        same(name, run, got[inside][None, :, :3], ref[inside][None])
    for name, selection in (("flare-layer", None), ("flare-layer-selected", SELECTION)):
        run.call("layer-case", rgb, classic, 0.35, 0.4, *(selection or (0, 0, 0, 0)),
                 run.out(name), run.out("flattened" + name[11:]))
        run.expect(name, lambda n=name, sel=selection: check_layer(n, sel))

    # Last values: a second call with RUN-WITH-LAST-VALS repeats the first.
    sun = f"{run.examples}/sun.flare"
    run.call("last-values-case", rgb, sun, 0.6, 0.2, run.out("last-values"))
    run.expect("last-values", lambda: same("last-values", run, read_picture(run.out("last-values")),
                                           run.render("last-values", sun, rgb, (0.6, 0.2))))

    for name, picture, script, group in (("grey", run.inputs["grey"], classic, "#f"),
                                         ("missing", rgb, f"{run.work}/no-such.flare", "#f"),
                                         ("group", rgb, classic, "#t")):
        run.calls.append(f"(refused-case {scheme_string(name)} {scheme_string(picture)} "
                         f"{scheme_string(script)} {group})")


def check_translation(plugins, work, gimprc):
    """A catalogue installed where the install rules put translations
    (share/locale under the plug-in's prefix) is the one the plug-in uses."""
    locale = os.path.normpath(f"{plugins}/../../../../share/locale/de/LC_MESSAGES")
    os.makedirs(locale, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["msgfmt", "-o", f"{locale}/flare-gimp.mo", f"{here}/fixtures/de.po"],
                   check=True)
    env = dict(os.environ, GIMP2_DIRECTORY=f"{work}/profile", LC_ALL="de_DE.UTF-8")
    batch = ('(let* ((img (car (gimp-image-new 8 8 RGB))) '
             '(drw (car (gimp-layer-new img 8 8 RGB-IMAGE "l" 100 LAYER-MODE-NORMAL)))) '
             '(gimp-image-insert-layer img drw 0 0) '
             '(plug-in-flare-script RUN-NONINTERACTIVE img drw "/no/such.flare" 0.3 0.3 FALSE))')
    log = subprocess.run(["timeout", "60", "gimp-console-2.10", "-i", "--no-data", "--no-fonts",
                          f"--gimprc={gimprc}", "-b", batch, "-b", "(gimp-quit 0)"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    os.remove(f"{locale}/flare-gimp.mo")
    return "Das Flare-Skript '/no/such.flare' ist nicht lesbar." in log


def main():
    flare, plugins, examples, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    run = Run(flare, examples, work)
    plan(run)
    gimprc = f"{work}/gimprc"
    with open(gimprc, "w") as f:
        f.write(f'(plug-in-path "${{gimp_plug_in_dir}}/plug-ins:{plugins}")\n')
    batch = "(begin " + SCHEME_HELPERS + "\n".join(run.calls) + f'\n(gimp-message "{MARKER}"))'
    env = dict(os.environ, GIMP2_DIRECTORY=f"{work}/profile", LC_ALL="C.UTF-8")
    result = subprocess.run(
        ["timeout", "150", "gimp-console-2.10", "-i", "--no-data", "--no-fonts",
         f"--gimprc={gimprc}", "-b", batch, "-b", "(gimp-quit 0)"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    log = result.stdout
    with open(f"{work}/gimp.log", "w") as f:
        f.write(log)
    if MARKER not in log:
        print(log[-4000:])
        sys.exit(f"gimp batch: no marker line (exit status {result.returncode}); log in {work}/gimp.log")

    for name, check in run.checks:
        if not os.path.exists(run.out(name)):
            run.fail(name, "GIMP wrote no file")
        else:
            check()
    wanted = ["flare layer: count 2 screen yes perceptual yes",
              "refused grey: Procedure execution of plug-in-flare-script failed: Flare Script "
              "paints RGB images only",
              "refused missing: Procedure execution of plug-in-flare-script failed on invalid "
              "input arguments: Cannot read the flare script",
              "refused group: Procedure execution of plug-in-flare-script failed: Flare Script "
              "paints a layer's own pixels"]
    for line in wanted:
        if line not in log:
            run.fail("messages", f"no line with '{line}' in {work}/gimp.log")

    if not check_translation(plugins, work, gimprc):
        run.fail("translation", "a German catalogue under share/locale was not used")

    flat = read_picture(run.out("flattened")).astype(int)
    painted = run.render("flattened", f"{examples}/classic.flare", run.inputs["rgb"], (0.35, 0.4))
    print(f"gimp batch: the flare layer in Screen mode differs from painting in place by at most "
          f"{int(np.abs(flat[..., :3] - painted).max())} levels")
    for failure in run.failures:
        print("FAILED", failure)
    if run.failures:
        sys.exit(f"gimp batch: {len(run.failures)} of {len(run.checks) + 1} checks failed")
    print(f"gimp batch: {len(run.checks)} results as `flare render` gives them, messages as expected")


if __name__ == "__main__":
    main()
