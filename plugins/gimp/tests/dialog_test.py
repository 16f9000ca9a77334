"""The plug-in's dialog in real GIMP under Xvfb, driven with xdotool: it
opens, a click in the preview sets the light, OK applies it (the pixels of
`flare render` at that light), one undo in the image window removes it and
one redo brings it back.
Leaves a screenshot of the dialog, the preview showing the click's flare.

usage: dialog_test.py FLARE PLUGIN_FOLDER EXAMPLES WORK_FOLDER
"""

import os
import struct
import subprocess
import sys
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pictures import read_picture, write_png  # noqa: E402

MARKER = "FLARE-GIMP-DIALOG-DONE"
FRAME = (0, 255, 0)  # the picture's frame, to find the preview on the screen
CLICK = (0.7, 0.35)  # where in the preview the test clicks, as fractions


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    return xvfb, ":" + display


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, check=True, stdout=subprocess.PIPE,
                          text=True, timeout=30).stdout.strip()


def find_window(env, name, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                               stdout=subprocess.PIPE, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.2)
    names = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".", "getwindowname",
                            "%@"], env=env, stdout=subprocess.PIPE, text=True).stdout
    raise SystemExit(f"dialog test: no window named '{name}' within {seconds} s; there are:\n"
                     + names)


def screenshot(env, window):
    """The window's pixels, from xwd (32-bit ZPixmap, as Xvfb gives)."""
    data = subprocess.run(["xwd", "-silent", "-id", window], env=env, check=True,
                          stdout=subprocess.PIPE, timeout=30).stdout
    fields = struct.unpack(">25I", data[:100])
    header, width, height, order, bits, line, colours = (
        fields[0], fields[4], fields[5], fields[7], fields[11], fields[12], fields[19])
    assert bits == 32, f"xwd: {bits} bits a pixel"
    pixels = np.frombuffer(data, np.uint8, offset=header + 12 * colours, count=line * height)
    pixels = pixels.reshape(height, line)[:, :width * 4].reshape(height, width, 4)
    return pixels[..., [2, 1, 0]] if order == 0 else pixels[..., [1, 2, 3]]


def preview_box(shot):
    """The preview's position and size in the screenshot, from the frame."""
    s = shot.astype(int)
    frame = (s[..., 1] >= 240) & (s[..., 0] <= 120) & (s[..., 2] <= 120)
    ys, xs = np.nonzero(frame)
    if len(xs) == 0:
        raise SystemExit("dialog test: the preview's picture is not on the screen")
    return xs.min(), ys.min(), xs.max() + 1 - xs.min(), ys.max() + 1 - ys.min()


def wait_for_file(path, seconds, gimp):
    deadline = time.time() + seconds
    while not os.path.exists(path):
        if gimp.poll() is not None or time.time() > deadline:
            raise SystemExit(f"dialog test: GIMP wrote no {path}")
        time.sleep(0.2)
    time.sleep(0.3)  # written whole


def main():
    flare, plugins, examples, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    base = np.asarray(Image.open(f"{examples}/background.png").convert("RGB")
                      .resize((400, 225), Image.BILINEAR)).copy()
    base[:2], base[-2:], base[:, :2], base[:, -2:] = FRAME, FRAME, FRAME, FRAME
    picture = f"{work}/picture.png"
    write_png(picture, base)
    after_ok, after_undo, undone = (f"{work}/after-ok.png", f"{work}/after-undo.png",
                                    f"{work}/undone")
    after_redo, redone = f"{work}/after-redo.png", f"{work}/redone"
    for path in (after_ok, after_undo, undone, after_redo, redone):
        if os.path.exists(path):
            os.remove(path)
    gimprc = f"{work}/gimprc"
    with open(gimprc, "w") as f:
        f.write(f'(plug-in-path "${{gimp_plug_in_dir}}/plug-ins:{plugins}")\n')

    classic = f"{examples}/classic.flare"
    batch = f"""(begin
      (gimp-message-set-handler CONSOLE)
      (define (save img drw path)
        (file-png-save2 RUN-NONINTERACTIVE img drw path path 0 1 0 0 0 0 0 0 1))
      (define (wait-for path) (if (= (car (file-glob path 0)) 0) (wait-for path)))
      (let* ((img (car (file-png-load RUN-NONINTERACTIVE "{picture}" "{picture}")))
             (drw (car (gimp-image-get-active-drawable img)))
             (scratch (car (gimp-image-duplicate img))))
        ; The last values the dialog starts from: the classic example.
        (plug-in-flare-script RUN-NONINTERACTIVE scratch
          (car (gimp-image-get-active-drawable scratch)) "{classic}" 0.3 0.3 FALSE)
        (gimp-image-delete scratch)
        (gimp-display-new img)
        (plug-in-flare-script RUN-INTERACTIVE img drw "" 0 0 FALSE)
        (save img drw "{after_ok}")
        (wait-for "{undone}")
        (save img drw "{after_undo}")
        (wait-for "{redone}")
        (save img drw "{after_redo}"))
      (gimp-message "{MARKER}"))"""

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, GIMP2_DIRECTORY=f"{work}/profile", LC_ALL="C.UTF-8",
               NO_AT_BRIDGE="1")
    log = open(f"{work}/gimp-dialog.log", "w")
    gimp = subprocess.Popen(["timeout", "120", "gimp-2.10", "--no-splash", "--no-data",
                             f"--gimprc={gimprc}", "-b", batch, "-b", "(gimp-quit 1)"],
                            env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        dialog = find_window(env, "^Flare Script$")
        time.sleep(1.5)  # drawn, with its first preview
        x0, y0, w, h = preview_box(screenshot(env, dialog))
        ix, iy = int(CLICK[0] * w), int(CLICK[1] * h)
        geometry = dict(line.split("=") for line in
                        xdotool(env, "getwindowgeometry", "--shell", dialog).splitlines())
        xdotool(env, "mousemove", "--sync", str(int(geometry["X"]) + x0 + ix),
                str(int(geometry["Y"]) + y0 + iy))
        xdotool(env, "click", "1")
        time.sleep(1.0)  # the preview redrawn at the new light
        Image.fromarray(np.ascontiguousarray(screenshot(env, dialog))).save(
            f"{work}/gimp-dialog.png")
        xdotool(env, "windowfocus", "--sync", dialog)
        xdotool(env, "key", "alt+o")
        wait_for_file(after_ok, 60, gimp)

        image_window = find_window(env, r"picture\.png-", 20)
        xdotool(env, "windowfocus", "--sync", image_window)
        xdotool(env, "key", "ctrl+z")
        time.sleep(1.0)
        open(undone, "w").close()
        wait_for_file(after_undo, 60, gimp)
        xdotool(env, "key", "ctrl+y")
        time.sleep(1.0)
        open(redone, "w").close()
        wait_for_file(after_redo, 60, gimp)
        gimp.wait(timeout=60)
    finally:
        if gimp.poll() is None:
            gimp.kill()
        xvfb.kill()
        log.close()
    with open(f"{work}/gimp-dialog.log") as f:
        text = f.read()
    if MARKER not in text:
        print(text[-3000:])
        raise SystemExit("dialog test: no marker line from GIMP")

    # The light the click stands for: the pixel's centre, to three decimals,
    # as the spin buttons show it.
    light = (round((ix + 0.5) / w, 3), round((iy + 0.5) / h, 3))
    ref = f"{work}/ref-dialog.png"
    subprocess.run([flare, "render", classic, picture, "-o", ref, "--light", "%r,%r" % light],
                   check=True)
    failures = []
    if not np.array_equal(read_picture(after_ok), read_picture(ref)):
        failures.append(f"after OK: not `flare render` at the clicked light {light}")
    if np.array_equal(read_picture(after_ok), base):
        failures.append("after OK: the picture is unchanged")
    if not np.array_equal(read_picture(after_undo), base):
        failures.append("after one undo: not the original picture")
    if not np.array_equal(read_picture(after_redo), read_picture(after_ok)):
        failures.append("after one redo: not the painted picture")
    for failure in failures:
        print("FAILED", failure)
    if failures:
        raise SystemExit("dialog test failed")
    print(f"dialog test: a click at {light} in the {w}x{h} preview, OK, one undo and one redo "
          f"work; "
          f"screenshot in {work}/gimp-dialog.png")


if __name__ == "__main__":
    main()
