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

# Counts the frames the page draws (each one starts with the whole background onto the page's
# canvas) and notes when the first one came.
FRAME_COUNTER = """
(() => {
  window.frames_drawn = 0;
  window.stalls = [];
  window.last_frame_ms = Infinity;
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.id === 'canvas' && args.length === 9 && args[7] === 640 && args[8] === 480) {
      const now = performance.now();
      if (window.frames_drawn === 0) window.first_frame_ms = now;
      // Frames that came two periods or more after the one before: the page was held up.
      if (now - window.last_frame_ms >= 40) window.stalls.push(Math.round(now - window.last_frame_ms));
      window.last_frame_ms = now;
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
    "Tab": ("Tab", 9, 0),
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


WORLD = re.compile(r"INFO: world (\d+) lives (\d+)( over)? ship (-?\d+),(-?\d+) enemies(.*) shots(.*)"
                   r" fire(.*)$")


def worlds(page):
    """The calm game's frames so far: frame number to (ship x, shots in flight)."""
    found = {}
    for line in page.log_lines():
        m = WORLD.search(line)
        if m:
            found[int(m.group(1))] = (int(m.group(4)), len(m.group(7).split()))
    return found


def latest(page):
    frames = worlds(page)
    check(frames, "no world lines")
    last = max(frames)
    return last, frames[last][0]


def calm_game(args):
    """The game's own loop, keys and pacing in the probe, under a sky whose enemies keep to the
    right edge and never fire: the ship is where the log says."""
    page = Page(args.probe_server.url + "#calm")
    wait_for_line(page, "INFO: world 0 ")
    page.evaluate("document.getElementById('canvas').focus()")
    return page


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
    # A page held up by a busy machine (a frame two periods or more after the one before) loses
    # that time, as the desktop game does: such a second may fall outside, the others may not.
    stalls = page.evaluate("window.stalls")
    off = [f for f in fps[1:] if not 49.5 <= f <= 50.5]
    print("stalls of the page (ms):", stalls)
    # It also begins before the page's first picture, whose wait (the canvas's first use) the
    # counter cannot see: on a busy machine that costs it up to a frame.
    check(48.5 <= fps[0] <= 51.0 or stalls, "first fps line %s" % fps[0])
    check(len(off) <= len(stalls), "fps lines %s, with %d stalls" % (fps[1:], len(stalls)))
    check(all(45 <= f <= 50.5 for f in off), "fps lines %s" % off)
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
    page = calm_game(args)
    page.pump(0.2)
    _, x0 = latest(page)
    check(x0 == 320, "the ship starts at %s" % x0)
    press(page, "ArrowLeft", True)
    page.pump(0.2)
    f1, x1 = latest(page)
    # Twenty frames' time, longer where the machine is busy: the steps are counted by frame.
    deadline = time.time() + 5
    f2, x2 = f1, x1
    while f2 - f1 < 20 and time.time() < deadline:
        page.pump(0.1)
        f2, x2 = latest(page)
    press(page, "ArrowLeft", False)
    frames = worlds(page)
    steps = {frames[f - 1][0] - frames[f][0] for f in range(f1 + 1, f2 + 1)}
    print("held ArrowLeft: %d px over %d frames; steps seen %s" % (x1 - x2, f2 - f1, steps))
    check(f2 - f1 >= 10, "only %d frames in 5 s" % (f2 - f1))
    check(steps == {SHIP_STEP}, "steps of %s pixels a frame, not %d" % (steps, SHIP_STEP))
    page.pump(0.2)
    f3, x3 = latest(page)
    page.pump(0.3)
    f4, x4 = latest(page)
    check(f4 > f3 and x3 == x4, "the ship goes on after the key is up: %s %s" % (x3, x4))


def case_fire(args):
    page = calm_game(args)
    page.pump(0.3)
    quiet = max(shots for _, shots in worlds(page).values())
    press(page, "ControlLeft", True, CTRL)
    page.pump(0.4)
    press(page, "ControlLeft", False)
    firing = max(shots for _, shots in worlds(page).values())
    print("Left Ctrl: up to %d shots in flight, %d before" % (firing, quiet))
    check(quiet == 0 and firing >= 3, "shots: %d while held, %d before" % (firing, quiet))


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
    # Keys the game does not use stay the browser's: Tab takes the focus on.
    press(page, "Tab", True)
    press(page, "Tab", False)
    page.pump(0.2)
    check(page.evaluate("document.activeElement.id") != "canvas", "Tab kept the game's focus")
    page.evaluate("document.getElementById('canvas').focus()")
    # Without the game's focus the same keys are the browser's again: the check can fail.
    page.evaluate("document.getElementById('canvas').blur()")
    press(page, "ArrowDown", True)
    press(page, "ArrowDown", False)
    page.pump(0.3)
    check(page.evaluate(where) != start, "the page does not scroll even without the game's focus")
    print("Ctrl+arrows, arrows and Space with the game's focus: the page stayed at", start)


def case_focus(args):
    page = calm_game(args)
    press(page, "ArrowLeft", True)
    page.pump(0.25)
    _, moving = latest(page)
    # Another tab takes the focus while the key is still held; its release goes there.
    other = page.call("Target.createTarget", session=False, url="about:blank")["targetId"]
    page.call("Target.activateTarget", session=False, targetId=other)
    page.pump(0.5)
    page.call("Target.activateTarget", session=False, targetId=page.target)
    page.pump(0.3)
    f1, x1 = latest(page)
    page.pump(0.5)
    f2, x2 = latest(page)
    print("focus lost with ArrowLeft held: ship at %s, then %s and %s over %d frames" %
          (moving, x1, x2, f2 - f1))
    check(moving < 320, "the ship did not move while the key was held")
    check(f2 > f1 and x1 == x2, "the ship goes on without its key: %s, %s" % (x1, x2))
    # The same when the focus goes to the rest of the page (a click on the log under the game).
    page.evaluate("document.getElementById('canvas').focus()")
    _, still = latest(page)
    press(page, "ArrowRight", True)
    page.pump(0.25)
    _, moving = latest(page)
    page.evaluate("document.getElementById('canvas').blur()")
    page.pump(0.1)
    f1, x1 = latest(page)
    page.pump(0.4)
    f2, x2 = latest(page)
    print("focus lost to the page with ArrowRight held: ship at %s, then %s and %s over %d frames"
          % (moving, x1, x2, f2 - f1))
    check(moving > still, "the ship did not move right while the key was held")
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
    check(paced <= 52 and again <= 52, "paced: %d, %d" % (paced, again))
    check(unpaced > 1.5 * max(paced, again), "Left Shift held: %d frames a second" % unpaced)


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
