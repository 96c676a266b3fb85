#!/usr/bin/env python3
"""A frame's cost, the same game in the same run: the desktop build on the dummy screen (the
process's CPU time) and the browser build in headless Chromium (its page's main-thread time, as
the DevTools protocol's Performance metrics count it), each over the same seconds of play; then
the tests' scripted 20 s replay, which fills the screen with actors, timed frame by frame inside
the program on both.
Usage: web_bench.py --game EXE --data SRC --web DIR --probe EXE --probe-web DIR"""

import argparse
import os
import re
import shutil
import tempfile
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "web"))
import browser  # noqa: E402

WARM_UP = 1.0
MEASURED = 5.0

FRAME_COUNTER = """
window.frames_drawn = 0;
(() => {
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.id === 'canvas' && args.length === 9 && args[7] === 640) window.frames_drawn++;
    return draw.apply(this, args);
  };
})();
"""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def desktop(game, data):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    process = subprocess.Popen([game], cwd=data, env=env, stdout=subprocess.PIPE, text=True)
    time.sleep(WARM_UP)
    before = cpu_seconds(process.pid)
    time.sleep(MEASURED)
    spent = cpu_seconds(process.pid) - before
    process.terminate()
    lines = process.communicate(timeout=10)[0].splitlines()
    fps = [float(l.rsplit(" ", 1)[1]) for l in lines if "INFO: fps: " in l][1:]
    frames = MEASURED * sum(fps) / len(fps)
    return spent / frames, sum(fps) / len(fps)


def web(folder):
    server = browser.Server(folder)
    page = browser.open_page(server.url, FRAME_COUNTER)
    try:
        page.call("Performance.enable")
        page.pump(WARM_UP)

        def sample():
            metrics = {m["name"]: m["value"] for m in page.call("Performance.getMetrics")["metrics"]}
            return page.evaluate("window.frames_drawn"), metrics["TaskDuration"]

        frames0, busy0 = sample()
        page.pump(MEASURED)
        frames1, busy1 = sample()
        return (busy1 - busy0) / (frames1 - frames0), (frames1 - frames0) / MEASURED
    finally:
        page.close()
        server.close()


def replay_desktop(probe, data):
    with tempfile.TemporaryDirectory() as work:
        shutil.copytree(os.path.join(data, "img"), os.path.join(work, "img"))
        out = subprocess.run([os.path.abspath(probe), "replay"], cwd=work, capture_output=True, text=True,
                             env=dict(os.environ, SDL_VIDEODRIVER="dummy"), check=True).stdout
    return float(re.search(r"replay done: ([0-9.]+) us a frame", out).group(1))


def replay_web(folder):
    server = browser.Server(folder)
    page = browser.open_page(server.url)
    try:
        end = time.monotonic() + 60
        while time.monotonic() < end:
            for line in page.log_lines():
                found = re.search(r"replay done: ([0-9.]+) us a frame", line)
                if found:
                    return float(found.group(1))
            page.pump(0.2)
        raise SystemExit("web_bench: the replay did not end")
    finally:
        page.close()
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--probe-web", required=True)
    args = parser.parse_args()
    ours, our_rate = desktop(args.game, args.data)
    theirs, their_rate = web(args.web)
    print("frame cost over %.0f s of play: desktop %.0f us CPU (%.1f frames/s); browser %.0f us "
          "main thread (%.1f frames/s); browser / desktop %.1f" %
          (MEASURED, ours * 1e6, our_rate, theirs * 1e6, their_rate, theirs / ours))
    late_ours, late_theirs = replay_desktop(args.probe, args.data), replay_web(args.probe_web)
    print("frame cost over the scripted 20 s replay, the screen filling with actors (in the "
          "program, so without the canvas's own drawing after it): desktop %.0f us, "
          "browser %.0f us; browser / desktop %.1f (budget 18000 us)" %
          (late_ours, late_theirs, late_theirs / late_ours))


main()
