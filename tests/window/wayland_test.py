#!/usr/bin/env python3
"""Plays the real game on a Wayland desktop: weston with its x11 backend in a
private Xvfb (headless weston has no seat: no keyboard focus, and SDL2's
wayland driver crashes there).  What the player sees is the Xvfb's root
window; keys and clicks go in through xdotool on the Xvfb and reach the window
weston has focused.

--via xwayland: the game as an X client of weston's Xwayland (classic SDL 1.2
has only its x11 driver; sdl12-compat takes it too when DISPLAY is set);
--via native: sdl12-compat on SDL2's wayland driver, decorated by libdecor's
plugin (LIBDECOR_PLUGIN_DIR, set by `make test-compat`).

Each mode plays three games in one weston: steering, firing, fullscreen and
back, then Alt+F4; the title bar's close button; SIGTERM.  Each must end
with status 0.

Usage: wayland_test.py --via xwayland|native --game BINARY --data DIR --shot-helper BINARY
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from window_test import (GAME_H, GAME_W, PATIENCE, SCREEN_H, SCREEN_W, SHIP_START_X,
                         Failure, Game, Images, Window, Xvfb, check, find_ship,
                         fullscreen_layout, move_left_and_fire, preloading, run, ship_looks,
                         stop, wait_until)

SKIPPED = 77
# weston's desktop shell draws its panel over the top rows of the output.
PANEL_H = 32
# Both title bars, weston's own for X windows and libdecor's, end in the
# close button: this far left of the picture's right edge and above its top.
CLOSE_FROM_RIGHT, CLOSE_ABOVE = 15, 13


class Weston:
    """weston on an Xvfb, with Xwayland, in a private runtime directory."""

    SOCKET = "kestrovania-test"

    def __init__(self, xvfb):
        self.xvfb = xvfb
        self.runtime = tempfile.mkdtemp(prefix="kestrovania-weston-")
        os.chmod(self.runtime, 0o700)
        self.log = os.path.join(self.runtime, "weston.log")
        env = dict(xvfb.env(), XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--xwayland", "--no-config",
             "--idle-time=0", f"--socket={self.SOCKET}", f"--width={SCREEN_W}",
             f"--height={SCREEN_H}", f"--log={self.log}"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            self.display = wait_until("weston's Xwayland display", self._xwayland_display,
                                      PATIENCE,
                                      lambda: self.proc.poll() is None)
            wait_until("weston's socket",
                       lambda: os.path.exists(os.path.join(self.runtime, self.SOCKET)), PATIENCE,
                       lambda: self.proc.poll() is None)
            # The desktop is up once its panel shows.
            wait_until("weston's desktop", lambda: self.screen().pixel(SCREEN_W // 2, 0)
                       != (0, 0, 0), PATIENCE, lambda: self.proc.poll() is None, interval=0.2)
            self._line_up_pointer()
        except Failure as failure:
            tail = self.log_tail()
            self.close()
            raise Failure(f"{failure}; weston's log: {tail}") from None
        except Exception:
            self.close()
            raise

    def _line_up_pointer(self):
        """weston's x11 backend moves its pointer by the X pointer's steps,
        from where the X pointer last entered its window. When weston missed
        that entry (a fresh weston under the pointer, in some starts), every
        click lands a fixed distance away. The pointer stops at the edges of
        the output, so pushing it into two opposite corners lines it up."""
        for x, y in ((0, 0), (SCREEN_W - 1, SCREEN_H - 1)):
            run(["xdotool", "mousemove", "--sync", str(x), str(y)], self.xvfb.env())
            time.sleep(0.1)

    def _xwayland_display(self):
        try:
            with open(self.log) as log:
                found = re.search(r"xserver listening on display (:\d+)", log.read())
        except FileNotFoundError:
            return None
        return found.group(1) if found else None

    def log_tail(self):
        try:
            with open(self.log) as log:
                return log.read()[-2000:]
        except FileNotFoundError:
            return "(none)"

    def game_env(self, driver, preload):
        return preloading(dict(os.environ, DISPLAY=self.display, WAYLAND_DISPLAY=self.SOCKET,
                               XDG_RUNTIME_DIR=self.runtime, SDL_VIDEODRIVER=driver), preload)

    def screen(self):
        picture = self.xvfb.picture("root")
        check(picture is not None and (picture.width, picture.height) == (SCREEN_W, SCREEN_H),
              "no screenshot of the whole screen")
        return picture

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


def background_strips(bg, width=24):
    """Short rows of the background with many colours: they are found on the
    screen byte for byte where the picture shows 1:1."""
    strips = []
    for y in range(60, GAME_H - 60, 40):
        for x in range(40, GAME_W - 40, 80):
            pixels = [bg.pixel(x + i, y) for i in range(width)]
            if len(set(pixels)) >= width // 2:
                strips.append((x, y, b"".join(bytes(p) for p in pixels)))
    return strips


def locate(screen, bg, strips):
    """The top-left corner of the game's picture shown 1:1, or None."""
    for sx, sy, needle in strips:
        at = screen.data.find(needle)
        while at >= 0:
            if at % 3 == 0:
                x, y = at // 3 % SCREEN_W - sx, at // 3 // SCREEN_W - sy
                if 0 <= x <= SCREEN_W - GAME_W and 0 <= y <= SCREEN_H - GAME_H and \
                        screen.crop(x, y, GAME_W, GAME_H).share_matching(bg, 0, 0) > 0.8:
                    return x, y
            at = screen.data.find(needle, at + 1)
    return None


class View(Window):
    """The game's window as seen on the Xvfb's screen: keys through xdotool
    there, pictures cut from screenshots of it."""

    def __init__(self, weston, game, images):
        self.env = weston.xvfb.env()
        self.game = game
        self.managed = True
        self.weston = weston
        self.images = images
        self.strips = background_strips(images.bg)
        self.at = None

    def windowed(self):
        """Where the picture shows 1:1 inside a window (not fullscreen), or
        None.  weston animates windows as they come and go: only a place seen
        in two screenshots running counts."""
        places = []
        for _ in range(2):
            screen = self.weston.screen()
            at = locate(screen, self.images.bg, self.strips)
            if not at or screen.share_black_outside(*at, GAME_W, GAME_H) > 0.5:
                return None
            places.append(at)
        if places[0] != places[1]:
            return None
        self.at = places[0]
        return self.at

    def find(self, timeout=PATIENCE):
        try:
            wait_until("the game's window", self.windowed, timeout, self.game.alive)
        except Failure as failure:
            raise Failure(f"{failure}; log: {self.game.lines[-5:]}") from None
        return self.at

    def shot(self, wid=None, size=None):
        return self.weston.screen().crop(*self.at, GAME_W, GAME_H)

    def click(self, x, y):
        # weston once ignored the first of two moves: move twice, and give it
        # a moment to see the pointer there before the button goes down.
        run(["xdotool", "mousemove", "--sync", str(x - 5), str(y - 5)], self.env)
        time.sleep(0.1)
        run(["xdotool", "mousemove", "--sync", str(x), str(y)], self.env)
        time.sleep(0.2)
        # weston's title bar acts on the release: hold the button a while.
        run(["xdotool", "mousedown", "1"], self.env)
        time.sleep(0.15)
        run(["xdotool", "mouseup", "1"], self.env)

    def focus(self):
        self.click(self.at[0] + GAME_W // 2, self.at[1] + GAME_H // 2)

    def uncover_title_bar(self):
        """Moves the window down when its title bar lies under the panel,
        with weston's own binding: Super and a drag."""
        if self.at[1] - CLOSE_ABOVE - 12 >= PANEL_H:
            return
        x, y = self.at[0] + GAME_W // 2, self.at[1] + GAME_H // 2
        run(["xdotool", "mousemove", "--sync", str(x), str(y)], self.env)
        self.keys("keydown", "Super_L")
        try:
            run(["xdotool", "mousedown", "1"], self.env)
            for step in range(1, 11):
                run(["xdotool", "mousemove", "--sync", str(x), str(y + 10 * step)], self.env)
            run(["xdotool", "mouseup", "1"], self.env)
        finally:
            self.keys("keyup", "Super_L")
        self.find()


def play(view, images, via, compat):
    looks = ship_looks(images)
    view.find()
    start = find_ship(view.shot(), looks, range(300, 341))
    check(start == SHIP_START_X, f"ship not at its start: {start}")
    view.focus()

    x, bullets = move_left_and_fire(view, images, looks)
    print(f"{via}: ship from {start} to {x}; bullets at rows {bullets}")

    layouts = []

    def fullscreen():
        layouts.append(fullscreen_layout(view.weston.screen(), images.bg, covered_top=PANEL_H))
        return layouts[-1] in ("centred", "scaled")

    try:
        view.chord("Alt_L", "Return", fullscreen, "the fullscreen picture")
    except Failure as failure:
        raise Failure(f"{failure}: {layouts[-1] if layouts else 'no picture'}") from None
    print(f"{via}, {'sdl12-compat' if compat else 'classic SDL'}: fullscreen {layouts[-1]}")
    view.chord("Alt_L", "Return", view.windowed, "the window again")
    after = len(view.game.lines)
    view.game.wait_for(r"^fps: ", PATIENCE, after)
    rates = [m.split()[1] for m in view.game.messages() if m.startswith("fps: ")]
    print(f"{via}: frame rates {' '.join(rates)}")
    view.quit_by_keys()


def click_close(view):
    view.find()
    view.uncover_title_bar()
    view.focus()
    x, y = view.at[0] + GAME_W - CLOSE_FROM_RIGHT, view.at[1] - CLOSE_ABOVE
    # A click weston did not pass to the button (seen once in a CI run, the
    # pointer in place) is given again; only the button may end the game,
    # which after the last click has all the time a loaded machine needs.
    attempts = 4
    for attempt in range(1, attempts + 1):
        view.click(x, y)
        try:
            wait_until("the game to end", lambda: not view.game.alive(),
                       15 if attempt < attempts else PATIENCE)
            print(f"close button: the game ended after {attempt} click(s)")
            return
        except Failure:
            pass
    raise Failure(f"the game still ran after {attempt} clicks at {x},{y} (picture at {view.at})")


def terminate(view):
    view.find()
    view.game.proc.send_signal(signal.SIGTERM)


def expect_clean_stop(game, what):
    try:
        status = game.end_status()
    except Failure as failure:
        raise Failure(f"{what}: {failure}") from None
    messages = game.messages()
    check(status == 0, f"{what}: exit status {status}; log: {messages[-5:]}")
    check(messages and messages[-1] == "Stop", f"{what}: last line is not Stop: {messages[-5:]}")
    check("Assert failed" not in messages, "the game did not find its images")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--via", choices=("xwayland", "native"), required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--data", required=True, help="directory holding img/")
    parser.add_argument("--shot-helper", required=True, help="the helper that takes pictures")
    parser.add_argument("--fixed-rand", required=True,
                        help="the library that makes every rand() the same")
    args = parser.parse_args()
    compat = os.environ.get("KESTROVANIA_EXPECT_SDL") == "compat"
    if args.via == "native" and not compat:
        print("classic SDL 1.2 has no wayland driver: native runs under `make test-compat`")
        return SKIPPED
    driver = "wayland" if args.via == "native" else "x11"
    images = Images(args.data)
    started = time.monotonic()
    xvfb = Xvfb(args.shot_helper)
    weston = None
    try:
        weston = Weston(xvfb)
        # The close button first: after sdl12-compat had been fullscreen under
        # Xwayland, a later window's click in the same weston went astray once
        # (the pointer seen at 880,90 after a move to 951,174).
        steps = (("the close button", click_close, 2), ("SIGTERM", terminate, 1),
                 ("Alt+F4", lambda v: play(v, images, args.via, compat), 1))
        for what, act, windows in steps:
            for window in range(1, windows + 1):
                # A loaded machine may take minutes over a game: kept from
                # enemies, it is never over, and the window stays findable.
                game = Game([args.game], args.data, weston.game_env(driver, args.fixed_rand))
                view = View(weston, game, images)
                try:
                    act(view)
                    expect_clean_stop(game, what)
                    break
                except Failure as failure:
                    if window < windows:
                        print(f"{what}, window {window}: {failure}; again in a new window")
                    else:
                        raise
                finally:
                    game.close()
                    # Not to take the last frame of a window on its way out for the next one.
                    wait_until("the ended game's window to go",
                               lambda: locate(weston.screen(), images.bg, view.strips) is None,
                               PATIENCE)
    except Failure as failure:
        print(f"FAILED {args.via}: {failure}", file=sys.stderr)
        if weston:
            print(f"weston's log: {weston.log_tail()}", file=sys.stderr)
        return 1
    finally:
        if weston:
            weston.close()
        xvfb.close()
    print(f"{args.via}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
