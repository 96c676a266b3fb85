#!/usr/bin/env python3
"""The browser build in a real headless Chromium, beside the desktop build of the same code.
Usage: web_test.py CASE --web DIR --probe-web DIR --probe EXE --data SRC --work DIR"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

WIDTH, HEIGHT = 640, 480
SHIP_STEP = 5  # pixels a frame, as the rules move the ship on the desktop
SHIP_ROWS = range(410, 423)  # the ship's middle rows at its start (centre y 416)

# Counts the frames the page draws (each one starts with the whole background onto the page's
# canvas) and notes when the first one came.
FRAME_COUNTER = """
(() => {
  window.frames_drawn = 0;
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.id === 'canvas' && args.length === 9 && args[7] === 640 && args[8] === 480) {
      if (window.frames_drawn === 0) window.first_frame_ms = performance.now();
      window.frames_drawn++;
    }
    return draw.apply(this, args);
  };
})();
"""

NO_CANVAS = "HTMLCanvasElement.prototype.getContext = function () { return null; };"

KEYS = {
    "ArrowLeft": ("ArrowLeft", 37, 0),
    "ArrowRight": ("ArrowRight", 39, 0),
    "ArrowDown": ("ArrowDown", 40, 0),
    "ArrowUp": ("ArrowUp", 38, 0),
    "ControlLeft": ("Control", 17, 1),
    "Space": (" ", 32, 0),
    "AltLeft": ("Alt", 18, 1),
    "Enter": ("Enter", 13, 0),
    "ShiftLeft": ("Shift", 16, 1),
}
ALT, SHIFT = 1, 8
CTRL = 2  # the protocol's modifier bit


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def press(page, code, down, modifiers=0):
    key, key_code, location = KEYS[code]
    page.key("keyDown" if down else "keyUp", key, code, key_code, modifiers, location)


def wait_for(page, expression, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if page.evaluate(expression):
            return
        page.pump(0.05)
    raise Failure("not within %d s: %s" % (seconds, expression))


def wait_for_line(page, pattern, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for line in page.log_lines():
            if re.search(pattern, line):
                return line
        page.pump(0.1)
    raise Failure("no log line %r within %d s; got %s" % (pattern, seconds, page.log_lines()[-5:]))


def rgb(rgba):
    return bytes(b for i, b in enumerate(rgba) if i % 4 != 3)


def kept_picture(page, name):
    return rgb(page.canvas_pixels("window.kept[%r]" % name))


def compare(browser_rgb, desktop_rgb, what):
    """Pixel for pixel; a browser rounds its blends its own way, so within 2 per channel."""
    check(len(browser_rgb) == len(desktop_rgb) == WIDTH * HEIGHT * 3, what + ": sizes differ")
    worst, differing = 0, 0
    for i in range(0, len(desktop_rgb), 3):
        d = max(abs(browser_rgb[i + k] - desktop_rgb[i + k]) for k in range(3))
        if d:
            differing += 1
            if d > worst:
                worst = d
                where = (i // 3 % WIDTH, i // 3 // WIDTH)
    print("%s: %d of %d pixels differ, by at most %d per channel" %
          (what, differing, WIDTH * HEIGHT, worst))
    check(worst <= 2, "%s: a pixel differs by %d at %s" % (what, worst, worst and where))


def ship_x(page, background, near):
    """The centre of the run of columns in the ship's rows that differ from the background
    picture nearest to where the ship should be (an enemy may cross those rows too), and the
    frames drawn when the canvas showed it. near: a place, or one worked out from those frames."""
    frames, shot = page.frame_and_pixels()
    if callable(near):
        near = near(frames)
    columns = []
    for x in range(WIDTH):
        if any(max(abs(shot[(y * WIDTH + x) * 4 + k] - background[(y * WIDTH + x) * 4 + k])
                   for k in range(3)) > 24 for y in SHIP_ROWS):
            columns.append(x)
    runs, start = [], None
    for i, x in enumerate(columns):
        if start is None:
            start = x
        if i + 1 == len(columns) or columns[i + 1] != x + 1:
            runs.append((x - start + 1, (start + x) / 2))
            start = None
    check(runs, "no ship in its rows")
    return frames, min(runs, key=lambda run: abs(run[1] - near))[1]


class Page:
    """The page with its canvas's pixels and its frame counter at hand."""

    def __init__(self, url, before=""):
        self.browser = browser.open_page(url, FRAME_COUNTER + before)

    def __getattr__(self, name):
        return getattr(self.browser, name)

    def canvas_pixels(self, expression="document.getElementById('canvas')"):
        return self.browser.pixels_of(expression)

    def frame_and_pixels(self):
        frames = self.evaluate("window.frames_drawn")
        return frames, self.canvas_pixels()

    def background(self):
        return self.canvas_pixels("Module.preloadedImages['/img/bg.png']")


def start_game(args):
    page = Page(args.server.url)
    wait_for(page, "window.frames_drawn > 0")
    page.evaluate("document.getElementById('canvas').focus()")
    return page


# ---- cases ----

def case_load(args):
    page = Page(args.server.url)
    wait_for(page, "window.frames_drawn > 0")
    first_ms = page.evaluate("window.first_frame_ms")
    page.pump(10.5)
    lines = page.log_lines()
    check(page.errors() == [], "console errors: %s" % page.errors())
    check(page.evaluate("document.title") == "Kestrovania", "title")
    check(len(lines) >= 2 and lines[0].endswith("INFO: Start"), "first line: %s" % lines[:1])
    check(re.search(r"INFO: Build: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$",
                    lines[1]), "build line: %s" % lines[1])
    fps = [float(m.group(1)) for m in (re.search(r"INFO: fps: ([0-9.]+)$", l) for l in lines[2:]) if m]
    print("fps lines:", fps)
    check(len(fps) >= 9, "%d fps lines in 10 s" % len(fps))
    # The first window begins at a frame that was not waited for, on the desktop as here: it
    # holds one frame more.
    check(49.5 <= fps[0] <= 51.0, "first fps line %s" % fps[0])
    check(all(49.5 <= f <= 50.5 for f in fps[1:]), "fps lines %s" % fps[1:])
    pane = page.evaluate("document.getElementById('log').textContent")
    check("INFO: Start" in pane and "INFO: fps:" in pane, "the log is not shown under the game")
    check(page.evaluate("getComputedStyle(document.getElementById('canvas')).width") == "640px",
          "canvas size")
    sizes = {n: os.path.getsize(os.path.join(args.web, n)) for n in os.listdir(args.web)}
    code = sum(s for n, s in sizes.items() if not n.endswith(".data"))
    print("build/web: %s; %d bytes beside the images" % (sizes, code))
    print("first frame %.0f ms after navigation" % first_ms)
    check(code <= 1 << 20, "%d bytes beside the images, more than 1 MiB" % code)


def desktop_probe(args, mode):
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    work = os.path.join(args.work, mode)
    os.makedirs(work, exist_ok=True)
    os.makedirs(os.path.join(work, "img"), exist_ok=True)
    for name in os.listdir(os.path.join(args.data, "img")):
        with open(os.path.join(args.data, "img", name), "rb") as source, \
                open(os.path.join(work, "img", name), "wb") as copy:
            copy.write(source.read())
    done = subprocess.run([args.probe, mode], cwd=work, env=env, capture_output=True, text=True,
                          timeout=120)
    check(done.returncode == 0, "desktop probe %s: status %d" % (mode, done.returncode))
    return done.stdout.splitlines(), work


def world_lines(lines):
    return [l.split("INFO: ", 1)[1] for l in lines if "INFO: world " in l]


def case_replay(args):
    desktop, work = desktop_probe(args, "replay")
    page = Page(args.probe_server.url)
    wait_for_line(page, "INFO: replay done", 60)
    check(page.errors() == [], "console errors: %s" % page.errors())
    ours, theirs = world_lines(page.log_lines()), world_lines(desktop)
    check(len(theirs) == 1000, "%d desktop frames" % len(theirs))
    for frame, (a, b) in enumerate(zip(ours, theirs)):
        check(a == b, "frame %d: browser %r, desktop %r" % (frame, a, b))
    check(len(ours) == len(theirs), "%d browser frames" % len(ours))
    print("20 s of play, %d frames: the same world; last: %s" % (len(ours), ours[-1]))
    with open(os.path.join(work, "first.rgb"), "rb") as f:
        compare(kept_picture(page, "first"), f.read(), "first frame")


def case_game_over(args):
    desktop, work = desktop_probe(args, "gameover")
    page = Page(args.probe_server.url + "#gameover")
    wait_for_line(page, "INFO: game over shown", 60)
    with open(os.path.join(work, "over.rgb"), "rb") as f:
        compare(kept_picture(page, "over"), f.read(), "game over")
    check(world_lines(page.log_lines()) == world_lines(desktop), "the end differs: %s vs %s" %
          (world_lines(page.log_lines()), world_lines(desktop)))
    # The picture's opaque pixels (its text) stay on the page as frames go on under it.
    picture = page.canvas_pixels("Module.preloadedImages['/img/gameover.png']")
    text = [i for i in range(0, len(picture), 4) if picture[i + 3] == 255]
    check(len(text) > 1000, "the game-over picture has %d opaque pixels" % len(text))
    for _ in range(2):
        before = page.evaluate("window.frames_drawn")
        page.pump(1.5)
        frames, shot = page.frame_and_pixels()
        check(frames > before + 50, "frames stopped after the end: %d, %d" % (before, frames))
        worst = max(abs(shot[i + k] - picture[i + k]) for i in text for k in range(3))
        check(worst <= 2, "the game-over picture changed, by %d" % worst)
    print("game over: %d opaque pixels of the picture stay over %d frames" %
          (len(text), page.evaluate("window.frames_drawn")))


def case_keys(args):
    page = start_game(args)
    background = page.background()
    page.pump(0.3)
    f0, x0 = ship_x(page, background, 320)
    check(abs(x0 - 320) <= 1, "the ship starts at %s" % x0)
    press(page, "ArrowLeft", True)
    page.pump(0.2)
    f1, x1 = ship_x(page, background, lambda frames: x0 - SHIP_STEP * (frames - f0))
    page.pump(0.4)
    f2, x2 = ship_x(page, background, lambda frames: x1 - SHIP_STEP * (frames - f1))
    press(page, "ArrowLeft", False)
    step = (x1 - x2) / (f2 - f1)
    print("held ArrowLeft: %.0f px over %d frames, %.2f a frame" % (x1 - x2, f2 - f1, step))
    check(x2 < x1 < x0, "the ship did not move left: %s %s %s" % (x0, x1, x2))
    check(abs(step - SHIP_STEP) < 0.15, "%.2f pixels a frame, not %d" % (step, SHIP_STEP))
    page.pump(0.2)
    _, x3 = ship_x(page, background, x2)
    page.pump(0.3)
    _, x4 = ship_x(page, background, x3)
    check(x3 == x4, "the ship goes on after the key is up: %s %s" % (x3, x4))


def shots_above(page, background, x):
    """Pixels in a narrow column above the ship that differ from the background."""
    _, shot = page.frame_and_pixels()
    found = 0
    for y in range(200, 395):
        for cx in range(int(x) - 2, int(x) + 3):
            i = (y * WIDTH + cx) * 4
            if max(abs(shot[i + k] - background[i + k]) for k in range(3)) > 24:
                found += 1
    return found


def case_fire(args):
    page = start_game(args)
    background = page.background()
    page.pump(0.2)
    _, x = ship_x(page, background, 320)
    quiet = shots_above(page, background, x)
    press(page, "ControlLeft", True, CTRL)
    page.pump(0.4)
    firing = shots_above(page, background, x)
    press(page, "ControlLeft", False)
    print("Left Ctrl: %d changed pixels above the ship, %d before" % (firing, quiet))
    check(firing > quiet + 20, "no shots above the ship: %d, before %d" % (firing, quiet))


def case_shortcuts(args):
    page = start_game(args)
    # A window smaller than the page, so that the browser would scroll it.
    page.call("Emulation.setDeviceMetricsOverride", width=500, height=300, deviceScaleFactor=1,
              mobile=False)
    page.pump(0.3)
    where = "[window.scrollX, window.scrollY]"
    check(page.evaluate("document.documentElement.scrollHeight > 300"), "the page does not scroll")
    page.evaluate("window.scrollTo(20, 40)")
    start = page.evaluate(where)
    for code in ("ArrowDown", "ArrowRight", "ArrowUp", "ArrowLeft", "Space"):
        press(page, "ControlLeft", True, CTRL)
        press(page, code, True, CTRL)
        page.pump(0.1)
        press(page, code, False, CTRL)
        press(page, "ControlLeft", False)
        press(page, code, True)
        page.pump(0.1)
        press(page, code, False)
    page.pump(0.3)
    check(page.evaluate(where) == start, "the page moved: %s, was %s" % (page.evaluate(where), start))
    # Without the game's focus the same keys are the browser's again: the check can fail.
    page.evaluate("document.getElementById('canvas').blur()")
    press(page, "ArrowDown", True)
    press(page, "ArrowDown", False)
    page.pump(0.3)
    check(page.evaluate(where) != start, "the page does not scroll even without the game's focus")
    print("Ctrl+arrows, arrows and Space with the game's focus: the page stayed at", start)


def case_focus(args):
    page = start_game(args)
    background = page.background()
    press(page, "ArrowLeft", True)
    page.pump(0.25)
    _, moving = ship_x(page, background, 320)
    # Another tab takes the focus while the key is still held; its release goes there.
    other = page.call("Target.createTarget", session=False, url="about:blank")["targetId"]
    page.call("Target.activateTarget", session=False, targetId=other)
    page.pump(0.5)
    page.call("Target.activateTarget", session=False, targetId=page.target)
    page.pump(0.3)
    f1, x1 = ship_x(page, background, moving)
    page.pump(0.5)
    f2, x2 = ship_x(page, background, x1)
    print("focus lost with ArrowLeft held: ship at %s, then %s and %s over %d frames" %
          (moving, x1, x2, f2 - f1))
    check(moving < 320, "the ship did not move while the key was held")
    check(f2 > f1 and x1 == x2, "the ship goes on without its key: %s, %s" % (x1, x2))


def case_fullscreen(args):
    page = start_game(args)
    where = "document.fullscreenElement ? document.fullscreenElement.id : ''"
    states = []
    for _ in range(2):
        press(page, "AltLeft", True, ALT)
        page.pump(0.1)
        press(page, "Enter", True, ALT)
        press(page, "Enter", False, ALT)
        press(page, "AltLeft", False)
        page.pump(0.6)
        states.append(page.evaluate(where))
    print("Left Alt + Return twice: full screen %r, then %r" % tuple(states))
    check(states == ["canvas", ""], "full screen: %s" % states)
    press(page, "Enter", True)
    press(page, "Enter", False)
    page.pump(0.4)
    check(page.evaluate(where) == "", "Return alone went full screen")


def case_unpaced(args):
    page = start_game(args)
    rate = "new Promise(r => { const f = window.frames_drawn;" \
           " setTimeout(() => r(window.frames_drawn - f), 1000); })"
    paced = page.evaluate(rate)
    press(page, "ShiftLeft", True, SHIFT)
    unpaced = page.evaluate(rate)
    press(page, "ShiftLeft", False)
    again = page.evaluate(rate)
    print("frames a second: %d, with Left Shift held %d, then %d" % (paced, unpaced, again))
    check(48 <= paced <= 52 and 48 <= again <= 52, "paced: %d, %d" % (paced, again))
    check(unpaced > 80, "Left Shift held: %d frames a second" % unpaced)


def case_no_canvas(args):
    page = Page(args.server.url, NO_CANVAS)
    wait_for(page, "document.readyState == 'complete'")
    page.pump(0.3)
    shown = page.evaluate("getComputedStyle(document.getElementById('failure')).display")
    text = page.evaluate("document.getElementById('failure').textContent")
    print("no canvas: the page says %r" % text)
    check(page.errors() == [], "console errors: %s" % page.errors())
    check(shown == "block" and "Nie udalo sie stworzyc okienka" in text, "the page says nothing")
    check(page.evaluate("typeof Module.calledRun") == "undefined", "the game started without a canvas")


CASES = {"load": case_load, "replay": case_replay, "game-over": case_game_over,
         "keys": case_keys, "fire": case_fire, "shortcuts": case_shortcuts, "focus": case_focus,
         "fullscreen": case_fullscreen, "unpaced": case_unpaced, "no-canvas": case_no_canvas}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--web", required=True)
    parser.add_argument("--probe-web", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    args.server = browser.Server(args.web)
    args.probe_server = browser.Server(args.probe_web)
    pages = []
    original = Page.__init__

    def tracked(self, *a, **k):
        original(self, *a, **k)
        pages.append(self)

    Page.__init__ = tracked
    try:
        CASES[args.case](args)
    except (Failure, browser.ProtocolError) as failure:
        print("FAIL:", failure)
        return 1
    finally:
        for page in pages:
            page.browser.close()
        args.server.close()
        args.probe_server.close()
    return 0


sys.exit(main())
