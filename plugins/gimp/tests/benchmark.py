"""The procedure's time as a GIMP batch sees it, around the
plug-in-flare-script call, on a 6000 x 4000 8-bit RGB image, with its parts
as the plug-in measures them (FLARE_GIMP_TIMES): GEGL's start in the
plug-in's process, reading the drawable, the flare (the library's runs and
the search for the tiles it lights), writing back (the shadow buffer and its
merge). Prints the median of several calls per example script.

usage: benchmark.py PLUGIN_FOLDER EXAMPLES WORK_FOLDER [CALLS]
"""

import os
import re
import statistics
import subprocess
import sys

SCRIPTS = ["classic", "sun", "anamorphic"]
TIMES = re.compile(r"flare-script times: gegl-start ([\d.]+) s, read ([\d.]+) s, "
                   r"flare ([\d.]+) s, write ([\d.]+) s")
CALL = re.compile(r"call (\w+) ([\d.]+)")


def main():
    plugins, examples, work = sys.argv[1:4]
    calls = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    os.makedirs(work, exist_ok=True)
    gimprc = f"{work}/gimprc"
    with open(gimprc, "w") as f:
        f.write(f'(plug-in-path "${{gimp_plug_in_dir}}/plug-ins:{plugins}")\n')
    timed = "\n".join(
        f"""(let loop ((i 0)) (if (< i {calls}) (let ((t0 (gettimeofday)))
              (plug-in-flare-script RUN-NONINTERACTIVE img drw "{examples}/{name}.flare" 0.3 0.3 FALSE)
              (let ((t1 (gettimeofday)))
                (gimp-message (string-append "call {name} " (number->string
                  (+ (- (car t1) (car t0)) (/ (- (cadr t1) (cadr t0)) 1000000.0))))))
              (loop (+ i 1)))))""" for name in SCRIPTS)
    batch = f"""(begin
      (let* ((img (car (gimp-image-new 6000 4000 RGB)))
             (drw (car (gimp-layer-new img 6000 4000 RGB-IMAGE "picture" 100 LAYER-MODE-NORMAL))))
        (gimp-image-insert-layer img drw 0 0)
        (gimp-context-set-foreground '(40 50 90))
        (gimp-drawable-fill drw FILL-FOREGROUND)
        {timed})
      (gimp-message "FLARE-GIMP-BENCH-DONE"))"""
    env = dict(os.environ, GIMP2_DIRECTORY=f"{work}/profile", FLARE_GIMP_TIMES="1")
    log = subprocess.run(["timeout", "300", "gimp-console-2.10", "-i", "--no-data", "--no-fonts",
                          f"--gimprc={gimprc}", "-b", batch, "-b", "(gimp-quit 0)"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    if "FLARE-GIMP-BENCH-DONE" not in log:
        sys.exit(log[-3000:])
    parts = [tuple(map(float, m)) for m in TIMES.findall(log)]
    seconds = [(name, float(s)) for name, s in CALL.findall(log)]
    print(f"6000x4000 8-bit RGB, light 0.3,0.3, median of {calls} calls (seconds):")
    print("script      call   gegl-start  read   flare  write")
    for k, name in enumerate(SCRIPTS):
        mine = parts[k * calls:(k + 1) * calls]
        call = statistics.median(s for n, s in seconds if n == name)
        cols = [statistics.median(p[i] for p in mine) for i in range(4)]
        print(f"{name:<11} {call:.3f}  {cols[0]:.3f}       {cols[1]:.3f}  {cols[2]:.3f}  "
              f"{cols[3]:.3f}")


if __name__ == "__main__":
    main()
