#!/usr/bin/env python3
"""Plays the real game in a real X window (Xvfb), the way a person would.

Each case starts its own Xvfb and game and ends both by process id.
Keys go in through xdotool; pictures come back through our own window_shot
helper and are compared by pixels with the game's own images.

With --wm the cases run under a window manager (openbox) in the Xvfb, as
players have one: the window is decorated, focus goes through the manager.

Usage: window_test.py CASE --game BINARY --data DIR --shot-helper BINARY
                      [--close-helper BINARY]
                      [--wm --manager-ready BINARY] [--driver x11|dummy]
"""

import argparse
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time

from pictures import read_png, read_ppm

# Wider than 4:3, so a picture scaled with its aspect kept differs from one
# stretched to the whole screen.
SCREEN_W, SCREEN_H = 1280, 800
GAME_W, GAME_H = 640, 480
SHIP_Y = 416
SHIP_START_X = 320
LOG_LINE = re.compile(r"^\[[^\]]*\] (\w+): ?(.*)$")
# How long a wait for the game, a server or a tool may last before the case
# fails. A loaded machine may take long for any of them (seen: a window that
# took more than 30 s to show); a broken run never gets there, so the bound
# only says when to give up, and every wait ends as soon as the thing is seen.
PATIENCE = 120


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, probe, timeout, alive=lambda: True, interval=0.05):
    """Polls probe() until it gives a true value; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        check(alive(), f"the process ended while waiting for {what}")
        check(time.monotonic() < deadline, f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stop(proc):
    """Ends a helper process: politely first, by force after ten seconds."""
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Xvfb:
    """A private X server on the first free display.  Without -noreset it
    resets when its last client leaves, and SDL's probe connection, opened
    and closed just before its real one, then races that reset."""

    def __init__(self, shot_helper=None):
        self.shot_helper = shot_helper
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            # Xvfb writes the number and the newline apart and dies if the
            # pipe is gone in between: read up to the newline.
            reported = b""
            while not reported.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], PATIENCE)
                check(ready, "Xvfb did not report its display")
                chunk = os.read(read_end, 64)
                check(chunk, f"Xvfb ended after reporting {reported!r}")
                reported += chunk
            number = reported.decode().strip()
            check(number.isdigit(), f"Xvfb reported no display: {number!r}")
        except Failure:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def picture(self, wid):
        """What window wid ("root" for the screen) shows, or None while it is
        gone or not viewable."""
        done = subprocess.run([self.shot_helper, str(wid)], env=self.env(),
                              capture_output=True, timeout=PATIENCE)
        if done.returncode == 3:
            return None
        check(done.returncode == 0,
              f"window_shot {wid}: status {done.returncode}: {done.stderr.decode()[-200:]}")
        return read_ppm(done.stdout)

    def close(self):
        stop(self.proc)


class WindowManager:
    """openbox on an Xvfb display, ready once it has taken in a probe window.
    It announces itself on the root window while it is still starting, and
    a window mapped then may never be managed: classic SDL then waits for
    its window forever."""

    def __init__(self, xvfb, ready_helper):
        self.env = xvfb.env()
        self.proc = subprocess.Popen(["openbox"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until("openbox to announce itself", self._announced, PATIENCE,
                       lambda: self.proc.poll() is None)
            probe = subprocess.run([ready_helper, str(PATIENCE)], env=self.env,
                                   timeout=PATIENCE + 30)
            check(probe.returncode == 0, f"openbox took in no probe window in {PATIENCE} s")
        except Failure:
            self.close()
            raise

    def _announced(self):
        found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                               capture_output=True, text=True, timeout=PATIENCE).stdout
        return "window id" in found

    def close(self):
        stop(self.proc)


def on_compat(pid):
    """Whether the process runs on sdl12-compat (SDL 1.2 over SDL2)."""
    with open(f"/proc/{pid}/maps") as maps:
        return "libSDL2-2.0.so" in maps.read()


class Game:
    """The game as a child process, its log collected line by line."""

    def __init__(self, command, cwd, env, read_lines=None):
        """read_lines: close the reading end after that many lines, as
        `| head -n N` does."""
        self.read_lines = read_lines
        self.lines = []
        self.changed = threading.Condition()
        self.proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()
            if self.read_lines is not None and len(self.lines) >= self.read_lines:
                break
        self.proc.stdout.close()

    def alive(self):
        return self.proc.poll() is None

    def messages(self):
        """The log's messages without time and level."""
        with self.changed:
            return [m.group(2) if m else line
                    for line in self.lines for m in [LOG_LINE.match(line)]]

    def wait_for(self, pattern, timeout, after=0):
        """Waits for a log message matching pattern; returns its index."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for i in range(after, len(self.lines)):
                    m = LOG_LINE.match(self.lines[i])
                    if m and regex.search(m.group(2)):
                        return i
                # The reader appends under this lock: once it is gone, every
                # line has been seen.
                check(self.reader.is_alive(),
                      f"the game ended before a line matching {pattern!r}; log: {self.lines}")
                left = deadline - time.monotonic()
                check(left > 0, f"timed out waiting for {pattern!r}; log: {self.lines[-5:]}")
                self.changed.wait(min(left, 0.5))

    def end_status(self, timeout=PATIENCE):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running {timeout} s later; log: {self.lines[-5:]}") from None
        self.reader.join(timeout=PATIENCE)
        return status

    def close(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()


FILLER = b"~" * 4095 + b"\n"


def fill_pipe(write_end):
    """Fills a pipe to the brim through a description of its own, so that the
    game's end of it stays blocking: pages of filler, then single newlines
    into the last page's room."""
    fd = os.open(f"/proc/self/fd/{write_end}", os.O_WRONLY | os.O_NONBLOCK)
    try:
        for unit in (FILLER, b"\n"):
            try:
                while True:
                    os.write(fd, unit)
            except BlockingIOError:
                pass
    finally:
        os.close(fd)


class StalledGame(Game):
    """The game's standard output a pipe that is full before it starts and
    that nobody reads until come_back(), as `kestrovania | less` with less
    stopped. Standard error goes nowhere: it must not share the pipe."""

    def __init__(self, command, cwd, env):
        self.read_lines = None
        self.lines = []
        self.changed = threading.Condition()
        self.back = threading.Event()
        read_end, self.write_end = os.pipe()
        fill_pipe(self.write_end)
        self.proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.write_end, stderr=subprocess.DEVNULL)
        self.source = os.fdopen(read_end, "rb")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def come_back(self):
        self.back.set()

    def _read(self):
        self.back.wait()
        for raw in self.source:
            line = raw.decode(errors="replace").rstrip("\n")
            if line.strip("~"):
                with self.changed:
                    self.lines.append(line)
                    self.changed.notify_all()
        self.source.close()

    def _end_reading(self):
        """Once the game is gone, the reader takes what is left up to the end."""
        if self.write_end is not None:
            os.close(self.write_end)
            self.write_end = None
        self.back.set()

    def end_status(self, timeout=PATIENCE):
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"still running {timeout} s later; log: {self.lines[-5:]}") from None
        self._end_reading()
        self.reader.join(timeout=PATIENCE)
        return status

    def close(self):
        super().close()
        self._end_reading()


def preloading(env, library):
    """env with library put first in LD_PRELOAD (env itself when library is None)."""
    if library:
        env["LD_PRELOAD"] = " ".join(filter(None, (library, env.get("LD_PRELOAD"))))
    return env


def run(command, env, **kwargs):
    return subprocess.run(command, env=env, check=True, capture_output=True, text=True,
                          timeout=PATIENCE, **kwargs).stdout


class Window:
    """The game's window on one display, driven through xdotool."""

    def __init__(self, xvfb, game, managed=False):
        self.xvfb = xvfb
        self.env = xvfb.env()
        self.game = game
        self.managed = managed
        self._wid = self._found()

    @property
    def wid(self):
        """The game's window. sdl12-compat at times makes a window, drops it and
        makes another as it sets the mode: when the one found before is gone, the
        new one is looked for."""
        gone = subprocess.run(["xwininfo", "-id", self._wid], env=self.env,
                              capture_output=True, timeout=PATIENCE).returncode != 0
        if gone:
            self._wid = self._found()
        return self._wid

    def _found(self):
        try:
            return wait_until("the window captioned Kestrovania", self._find, PATIENCE,
                              self.game.alive)
        except Failure as failure:
            raise Failure(f"{failure}; status {self.game.proc.poll()}; "
                          f"log: {self.game.lines}") from None

    def _find(self):
        found = subprocess.run(["xdotool", "search", "--name", "^Kestrovania$"], env=self.env,
                               capture_output=True, text=True, timeout=PATIENCE).stdout.split()
        return found[0] if found else None

    def geometry(self, wid=None):
        info = run(["xwininfo", "-id", str(wid or self.wid)], self.env)
        fields = dict(re.findall(r"^\s*([A-Za-z ]+):\s*(.*)$", info, re.M))
        return int(fields["Width"]), int(fields["Height"]), fields["Map State"]

    def position(self):
        info = run(["xwininfo", "-id", str(self.wid)], self.env)
        fields = dict(re.findall(r"^\s*([A-Za-z -]+):\s*(.*)$", info, re.M))
        return int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])

    def frame_extents(self):
        """(left, right, top, bottom) of the manager's frame, or None."""
        found = run(["xprop", "-id", str(self.wid), "_NET_FRAME_EXTENTS"], self.env)
        numbers = re.findall(r"\d+", found.partition("=")[2])
        return tuple(int(n) for n in numbers) if len(numbers) == 4 else None

    def focus(self):
        # Under a manager focus is asked of the manager; without one, set directly. A manager
        # that has not taken the window in yet refuses it: ask again until it is taken.
        action = "windowactivate" if self.managed else "windowfocus"
        wait_until("the window to take focus", lambda: subprocess.run(
            ["xdotool", action, "--sync", self.wid], env=self.env, capture_output=True,
            timeout=PATIENCE).returncode == 0, PATIENCE, self.game.alive, interval=0.1)

    def keys(self, action, *names):
        run(["xdotool", action, *names], self.env)

    def hold_until(self, key, done, what, timeout=PATIENCE):
        """Holds key down until done() gives a true value, and gives it back.
        A fixed hold says nothing on a loaded machine, where the game may see
        few of its frames or the key only late."""
        self.keys("keydown", key)
        try:
            return wait_until(what, done, timeout, self.game.alive)
        finally:
            self.keys("keyup", key)

    def chord(self, modifier, key, done=None, what="the chord's effect", timeout=PATIENCE):
        """Presses key while modifier is held.  The engine reads the modifier
        from SDL's key table when it handles the key's event, and SDL sets
        the table as it pumps: a game kept off the processor while both keys
        went down and up would find the modifier released already.  So the
        modifier stays down until done() shows the game has acted; without
        done, for a short while only."""
        self.keys("keydown", modifier)
        try:
            time.sleep(0.08)
            self.keys("keydown", key)
            time.sleep(0.08)
            self.keys("keyup", key)
            return wait_until(what, done, timeout) if done else None
        finally:
            self.keys("keyup", modifier)

    def quit_by_keys(self):
        self.chord("Alt_L", "F4", lambda: not self.game.alive(), "the game to end")

    def shot(self, wid=None, size=(GAME_W, GAME_H)):
        """What the window shows, once it is viewable."""
        picture = wait_until("a picture of the window",
                             lambda: self.xvfb.picture(wid or self.wid), PATIENCE, self.game.alive)
        check((picture.width, picture.height) == size,
              f"screenshot of {picture.width}x{picture.height}, not {size[0]}x{size[1]}")
        return picture

    def fullscreen_window(self):
        """The viewable top-level window covering the screen, if any."""
        tree = run(["xwininfo", "-root", "-children"], self.env)
        for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
            if self.geometry(wid) == (SCREEN_W, SCREEN_H, "IsViewable"):
                return wid
        return None


class Images:
    def __init__(self, data_dir):
        folder = os.path.join(data_dir, "img")
        self.ship = read_png(os.path.join(folder, "kestrovan.png"))
        self.shield = read_png(os.path.join(folder, "shield.png"))
        self.bullet = read_png(os.path.join(folder, "bullet01.png"))
        self.bg = read_png(os.path.join(folder, "bg.png"))
        self.life = read_png(os.path.join(folder, "hp.png"))
        self.gameover = read_png(os.path.join(folder, "gameover.png"))


class Session:
    """One Xvfb and one game in it, both ended by pid however the case ends."""

    def __init__(self, args, driver="x11", prefix=(), command=None, game_type=None,
                 preload=None, **game_options):
        self.args = args
        self.xvfb = Xvfb(args.shot_helper) if driver == "x11" else None
        self.wm = None
        if self.xvfb:
            env = self.xvfb.env()
        else:
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["SDL_VIDEODRIVER"] = driver
        preloading(env, preload)
        try:
            if self.xvfb and args.wm:
                self.wm = WindowManager(self.xvfb, args.manager_ready)
            self.game = (game_type or Game)(command or [*prefix, args.game], args.data, env,
                                            **game_options)
        except Exception:
            self._close_display()
            raise

    def _close_display(self):
        if self.wm:
            self.wm.close()
        if self.xvfb:
            self.xvfb.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.game.close()
        self._close_display()

    def window(self):
        window = Window(self.xvfb, self.game, managed=self.wm is not None)
        self.game.wait_for(r"^fps: ", PATIENCE)
        window.focus()
        return window

    def expect_clean_stop(self):
        status = self.game.end_status()
        messages = self.game.messages()
        check(status == 0, f"exit status {status}; log: {messages[-5:]}")
        check(messages and messages[-1] == "Stop", f"last line is not Stop: {messages[-5:]}")
        check("Assert failed" not in messages, "the game did not find its images")


# --- the cases -----------------------------------------------------------

def case_window(args):
    with Session(args) as s:
        window = s.window()
        width, height, state = window.geometry()
        check((width, height) == (GAME_W, GAME_H), f"window is {width}x{height}")
        check(state == "IsViewable", f"window is {state}")
        if s.wm:
            extents = window.frame_extents()
            check(extents and extents[2] > 0, f"no title bar from the manager: {extents}")
            x, y = window.position()
            check(y >= extents[2], f"window at {x},{y} is not below its title bar")


def case_fullscreen(args):
    images = Images(args.data)
    with Session(args) as s:
        window = s.window()
        check(window.fullscreen_window() is None, "fullscreen before any key")
        compat = on_compat(s.game.proc.pid)
        if s.wm or not compat:
            try:
                wid = window.chord("Alt_L", "Return", window.fullscreen_window, "a fullscreen window")
            except Failure as failure:
                width, height, state = window.geometry()
                raise Failure(f"{failure}: the window stayed {width}x{height} ({state})") from None
            layout = settled_layout(window, wid, images, s.game)
            check(layout in ("centred", "scaled"), f"fullscreen shows {layout}")
            print(f"fullscreen {'with' if s.wm else 'without'} a window manager: {layout}")
        else:
            window.chord("Alt_L", "Return")
            record_unmanaged_fullscreen(window, s.game, images)
        window.chord("Alt_L", "Return", lambda: window.fullscreen_window() is None, "the window mode")
        # A manager may give the window back its size a step after the mode.
        sizes = []
        try:
            wait_until("the window's own size", lambda: sizes.append(window.geometry()[:2])
                       or sizes[-1] == (GAME_W, GAME_H), PATIENCE, s.game.alive)
        except Failure:
            raise Failure(f"window size changed after fullscreen: {sizes[-1]}") from None
        after = len(s.game.lines)
        s.game.wait_for(r"^fps: ", PATIENCE, after)


def settled_layout(window, wid, images, game, timeout=PATIENCE):
    """The fullscreen layout once the game has drawn into the new window: a
    window just mapped may still be black, or show the frame before."""
    seen = []

    def good():
        seen.append(fullscreen_layout(window.shot(wid, (SCREEN_W, SCREEN_H)), images.bg))
        return seen[-1] in ("centred", "scaled")

    try:
        wait_until("the fullscreen picture", good, timeout, game.alive, interval=0.2)
    except Failure:
        pass
    return seen[-1]


def fullscreen_layout(screen, bg, covered_top=0):
    """"centred" (1:1 in the middle of black), "scaled" (to the screen with
    its aspect kept, black bars beside it), or what the picture was instead.
    The top covered_top rows (a desktop's panel over the border) are not
    looked at."""
    left, top = (SCREEN_W - GAME_W) // 2, (SCREEN_H - GAME_H) // 2
    centred_black = screen.share_black_outside(left, top, GAME_W, GAME_H, skip_top=covered_top)
    centred_match = screen.crop(left, top, GAME_W, GAME_H).share_matching(bg, 0, 0)
    if centred_black > 0.99 and centred_match > 0.8:
        return "centred"
    scale = min(SCREEN_W / GAME_W, SCREEN_H / GAME_H)
    width, height = round(GAME_W * scale), round(GAME_H * scale)
    left, top = (SCREEN_W - width) // 2, (SCREEN_H - height) // 2
    scaled_black = screen.share_black_outside(left, top, width, height, skip_top=covered_top)
    scaled_match = screen.share_matching_scaled(bg, left, top, scale)
    if scaled_black > 0.99 and scaled_match > 0.9:
        return "scaled"
    return (f"neither: 1:1 centred {centred_match:.0%} like the background, border "
            f"{centred_black:.0%} black; scaled {scaled_match:.0%} like it, bars "
            f"{scaled_black:.0%} black")


def record_unmanaged_fullscreen(window, game, images):
    """sdl12-compat without a window manager: no fixed expectation, so say
    what it shows."""
    try:
        wid = wait_until("a fullscreen window", window.fullscreen_window, 3, game.alive)
    except Failure:
        wid = None
    if wid:
        layout = fullscreen_layout(window.shot(wid, (SCREEN_W, SCREEN_H)), images.bg)
        print(f"fullscreen without a window manager on sdl12-compat: {layout}")
        return
    width, height, state = window.geometry()
    picture = window.shot(size=(width, height))
    one_to_one = picture.share_matching(images.bg, 0, 0)
    # The top-left corner of the picture as it would be scaled to the screen.
    scale = min(SCREEN_W / GAME_W, SCREEN_H / GAME_H)
    left, top = (SCREEN_W - round(GAME_W * scale)) // 2, (SCREEN_H - round(GAME_H * scale)) // 2
    corner = picture.share_matching_scaled(images.bg, left, top, scale)
    print(f"fullscreen without a window manager on sdl12-compat: no screen-sized window; the "
          f"window stays {width}x{height} ({state}); its picture matches the background 1:1 at "
          f"{one_to_one:.0%}, the top-left corner of the screen-scaled picture at {corner:.0%}")


def case_alt_f4(args):
    with Session(args) as s:
        window = s.window()
        window.quit_by_keys()
        s.expect_clean_stop()


def case_sigterm(args):
    with Session(args) as s:
        s.window()
        s.game.proc.send_signal(signal.SIGTERM)
        s.expect_clean_stop()


def case_close_button(args):
    with Session(args) as s:
        window = s.window()
        if s.wm:
            # openbox's theme puts the close button at the right end of the title bar.
            left, right, top, _ = window.frame_extents()
            x, y = window.position()
            run(["xdotool", "mousemove", "--sync", str(x + GAME_W + right - top // 2),
                 str(y - top // 2), "click", "1"], window.env)
        else:
            run([args.close_helper, window.wid], window.env)
        s.expect_clean_stop()


def case_destroyed(args):
    """Another client destroys the window: the game ends as by its close
    button, not by Xlib's answer to the errors that follow (status 1)."""
    with Session(args) as s:
        window = s.window()
        run([args.close_helper, "--destroy", window.wid], window.env)
        s.expect_clean_stop()


def case_xkill(args):
    """xkill has the server close the game's connection. Xlib then ends the
    process itself, with status 1 and its own line, before SDL or the game
    can do anything: README says so, and this checks that it still does."""
    with Session(args) as s:
        window = s.window()
        run(["xkill", "-id", window.wid], window.env)
        status = s.game.end_status()
        messages = s.game.messages()
        check(status == 1, f"exit status {status} after xkill; log: {messages[-5:]}")
        # Xlib words it by what it was doing when the connection went.
        check(any(re.search(r"XIO: +fatal IO error|X connection to \S+ broken", m) for m in messages),
              f"no Xlib line: {messages[-5:]}")
        check("Stop" not in messages, "a Stop line after the connection was gone")


# --- standard streams: closed, or read by a reader that goes away ---------

def fd_target(pid, fd):
    try:
        return os.readlink(f"/proc/{pid}/fd/{fd}")
    except FileNotFoundError:
        return "nothing (closed)"


def catches_term(pid):
    """SDL installs its SIGTERM handler when it starts."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
    return False


def wait_started(s):
    """Until the game has its window (x11) or has started SDL (dummy)."""
    if s.xvfb:
        Window(s.xvfb, s.game, managed=s.wm is not None)
    else:
        wait_until("SDL's start", lambda: catches_term(s.game.proc.pid), PATIENCE,
                   s.game.alive)


def expect_status_zero_after_term(s):
    s.game.proc.send_signal(signal.SIGTERM)
    status = s.game.end_status()
    check(status == 0, f"exit status {status} after SIGTERM; output: {s.game.lines[-5:]}")


def case_stdout_closed(args):
    """kestrovania >&- : the log goes nowhere, and descriptor 1 is never the
    X connection, so SIGTERM still ends the game."""
    with Session(args, driver=args.driver, command=["sh", "-c", 'exec "$0" >&-', args.game]) as s:
        wait_started(s)
        out = fd_target(s.game.proc.pid, 1)
        check(out == "/dev/null", f"standard output leads to {out}")
        expect_status_zero_after_term(s)


def case_stderr_closed(args):
    """kestrovania 2>&- : nothing the libraries print lands on another file."""
    with Session(args, driver=args.driver, command=["sh", "-c", 'exec "$0" 2>&-', args.game]) as s:
        wait_started(s)
        s.game.wait_for(r"^fps: ", PATIENCE)
        err = fd_target(s.game.proc.pid, 2)
        check(err == "/dev/null", f"standard error leads to {err}")
        s.game.proc.send_signal(signal.SIGTERM)
        s.expect_clean_stop()


def case_reader_gone(args):
    """kestrovania | head -1 : later log lines fail to be written, the game
    plays on and still ends with 0."""
    with Session(args, driver=args.driver, read_lines=1) as s:
        wait_started(s)
        s.game.reader.join(timeout=PATIENCE)
        check(not s.game.reader.is_alive(), "the first log line never came")
        # The game logs its frame rate every second: 2.5 s hold two failed writes.
        gone = time.monotonic()
        while time.monotonic() - gone < 2.5:
            check(s.game.alive(), f"the game died {time.monotonic() - gone:.1f} s after its "
                                  f"reader went away: status {s.game.proc.poll()}")
            time.sleep(0.05)
        out = fd_target(s.game.proc.pid, 1)
        check(out.startswith("pipe:"), f"standard output leads to {out}")
        expect_status_zero_after_term(s)


def case_reader_stalled(args):
    """kestrovania | less, less stopped: a full pipe never holds the game up.
    Frames go on while nobody reads, the held lines come once the reader is
    back, and SIGTERM ends the game while nobody reads."""
    with Session(args, driver=args.driver, game_type=StalledGame) as s:
        # A log that blocks would hold the game at its first line, before SDL.
        wait_started(s)
        stalled = time.monotonic()
        while time.monotonic() - stalled < 2.5:
            check(s.game.alive(), f"the game ended while nobody read: {s.game.proc.poll()}")
            time.sleep(0.05)
        s.game.come_back()
        s.game.wait_for(r"^fps: ", PATIENCE, after=4)
        messages = s.game.messages()
        check(messages[0] == "Start" and messages[1].startswith("Build: "),
              f"the held lines do not begin the log: {messages[:3]}")
        rates = [float(m.split()[1]) for m in messages[2:] if m.startswith("fps: ")]
        check(len(rates) == len(messages) - 2 and all(rate > 0 for rate in rates),
              f"frames did not go on while nobody read: {messages}")
        s.game.proc.send_signal(signal.SIGTERM)
        s.expect_clean_stop()
    with Session(args, driver=args.driver, game_type=StalledGame) as s:
        wait_started(s)
        time.sleep(1.5)
        expect_status_zero_after_term(s)


def ship_looks(images):
    """The ship's two frames, bare and under either frame of the shield."""
    looks = []
    for frame in (0, 1):
        looks.append(images.ship.frame_under(frame * 32, 0, 32, 32))
        for shield in (0, 1):
            looks.append(images.ship.frame_under(frame * 32, 0, 32, 32, images.shield, shield * 32, 0))
    return looks


def find_ship(picture, looks, x_range):
    """The x of the ship's centre on its row, or None when it is not there."""
    best, best_x = 0.0, None
    for x in x_range:
        for look in looks:
            share = picture.share_matching(look, x - 16, SHIP_Y - 16)
            if share > best:
                best, best_x = share, x
    return best_x if best > 0.7 else None


def bullets_above_ship(picture, images, looks):
    """The rows of the bullets above the ship, when there are two or more."""
    x = find_ship(picture, looks, range(5, SHIP_START_X))
    if x is None:
        return None
    rows = [y for y in range(4, SHIP_Y - 8)
            if picture.share_matching(images.bullet, x - 4, y - 4) > 0.9]
    return rows if len(rows) >= 2 else None


def move_left_and_fire(window, images, looks):
    """Holds Left until the ship has moved, then Control until it fires a
    stream: where the ship went and the rows of its bullets."""
    x = window.hold_until("Left", lambda: find_ship(
        window.shot(), looks, range(5, SHIP_START_X - 25)), "the ship to move left")
    bullets = window.hold_until("Control_L", lambda: bullets_above_ship(
        window.shot(), images, looks), "bullets above the ship")
    return x, bullets


def case_drawing(args):
    images = Images(args.data)
    looks = ship_looks(images)
    # The game plays from its start, long before a loaded machine shows the
    # window: with every draw the same nothing comes near the ship, so the player
    # still has four lives whenever the icons are looked at.
    with Session(args, preload=args.fixed_rand) as s:
        window = Window(s.xvfb, s.game, managed=s.wm is not None)
        icons = []

        def four_icons():
            picture = shows_background(window.shot(), images)
            if picture is None:
                return None
            icons[:] = [i for i in range(5)
                        if picture.share_matching(images.life, 5 + 10 * i - 4, 1) == 1.0]
            return picture if icons == [0, 1, 2, 3] else None

        try:
            first = wait_until("four life icons", four_icons, PATIENCE, s.game.alive,
                               interval=0.01)
        except Failure as failure:
            raise Failure(f"{failure}: life icons {icons}, not 0 to 3") from None
        start = find_ship(first, looks, range(300, 341))
        check(start == SHIP_START_X, f"ship not at its start: {start}")

        window.focus()
        x, bullets = move_left_and_fire(window, images, looks)
        print(f"ship from {start} to {x}; bullets at rows {bullets}")


def shows_background(picture, images):
    """The picture, once the background covers nearly all of it."""
    return picture if picture.share_matching(images.bg, 0, 0) > 0.95 else None


def case_game_over(args):
    images = Images(args.data)

    def over(picture):
        return picture.share_opaque_matching(images.gameover) > 0.95

    with Session(args) as s:
        window = s.window()
        shots = []
        deadline = time.monotonic() + args.game_over_bound
        while True:
            picture = window.shot()
            if over(picture):
                break
            shots.append(picture.data)
            check(s.game.alive(), "the game ended while playing")
            check(time.monotonic() < deadline, "no game over within the bound")
            time.sleep(0.25)
        playing_distinct = len(set(shots[-10:]))
        check(playing_distinct == len(shots[-10:]), "the world stood still while playing")

        # The shield of the last hit flickers for 2000 ms of the game's clock,
        # which a loaded machine may run late against ours: wait for it on
        # that clock.  The fps line comes once per 1000 ms of it, so the
        # fourth line after this one was drawn after the shield was gone.
        line = len(s.game.lines)
        for _ in range(4):
            line = s.game.wait_for(r"^fps: ", PATIENCE, line) + 1
        after = len(s.game.lines)
        frozen = set()
        for _ in range(25):
            picture = window.shot()
            check(over(picture), "the game-over picture went away")
            check(all(picture.share_matching(images.life, 5 + 10 * i - 4, 1) < 1.0 for i in range(4)),
                  "a life icon over the game-over picture")
            frozen.add(picture.data)
            time.sleep(0.1)
        # Under the veil only the ship's and enemies' two-frame animations
        # go on: every picture is one of at most ten phases.
        check(len(frozen) <= 10, f"the world moved under the game-over picture: {len(frozen)} pictures")
        print(f"game over after {len(shots)} shots; under the veil {len(frozen)} distinct of 25")
        first_fps = s.game.wait_for(r"^fps: ", PATIENCE, after)
        s.game.wait_for(r"^fps: ", PATIENCE, first_fps + 1)
        window.quit_by_keys()
        s.expect_clean_stop()


def case_memcheck(args):
    valgrind = ["valgrind", "--error-exitcode=99", "--leak-check=full",
                "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                "--track-origins=yes"]
    with Session(args, driver="dummy", prefix=valgrind) as s:
        frames, after = 0.0, 0
        while frames < 300:
            after = s.game.wait_for(r"^fps: ", PATIENCE, after) + 1
            frames += float(s.game.messages()[after - 1].split()[1])
        s.game.proc.send_signal(signal.SIGTERM)
        status = s.game.end_status(timeout=2 * PATIENCE)
        lines = s.game.lines
        check(status == 0, f"valgrind status {status}:\n" + "\n".join(lines[-40:]))
        messages = [m.group(2) for line in lines for m in [LOG_LINE.match(line)] if m]
        check(messages and messages[-1] == "Stop", f"last line is not Stop: {messages[-3:]}")


CASES = {
    "window": case_window,
    "fullscreen": case_fullscreen,
    "alt-f4": case_alt_f4,
    "sigterm": case_sigterm,
    "close-button": case_close_button,
    "destroyed": case_destroyed,
    "xkill": case_xkill,
    "drawing": case_drawing,
    "game-over": case_game_over,
    "memcheck": case_memcheck,
    "stdout-closed": case_stdout_closed,
    "stderr-closed": case_stderr_closed,
    "reader-gone": case_reader_gone,
    "reader-stalled": case_reader_stalled,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=CASES)
    parser.add_argument("--game", required=True)
    parser.add_argument("--data", required=True, help="directory holding img/")
    parser.add_argument("--shot-helper", required=True, help="the helper that takes pictures")
    parser.add_argument("--close-helper")
    parser.add_argument("--fixed-rand", help="the library that makes every rand() the same")
    parser.add_argument("--game-over-bound", type=float, default=300)
    parser.add_argument("--wm", action="store_true", help="run openbox in the Xvfb")
    parser.add_argument("--manager-ready", help="the helper that waits for the manager")
    parser.add_argument("--driver", choices=("x11", "dummy"), default="x11",
                        help="video driver of the stream cases")
    args = parser.parse_args()
    if args.wm and not args.manager_ready:
        parser.error("--wm needs --manager-ready")
    if args.case == "drawing" and not args.fixed_rand:
        parser.error("drawing needs --fixed-rand")
    started = time.monotonic()
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        return 1
    where = " under openbox" if args.wm else ""
    print(f"{args.case}{where}: passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
