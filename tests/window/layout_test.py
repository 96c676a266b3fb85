#!/usr/bin/env python3
"""The fullscreen check itself, on pictures made from the background: it
takes the two right ones and refuses stretched, cropped and unscaled ones.

Usage: layout_test.py --data DIR"""

import argparse
import os
import sys
import unittest

from pictures import Picture, read_png
from window_test import GAME_H, GAME_W, SCREEN_H, SCREEN_W, fullscreen_layout

BG = None


def scaled(image, width, height, left=0, top=0, from_x=0, from_y=0, factor=None):
    """A black screen with the image scaled (nearest pixel) to width x height
    at (left, top); with factor, the image is scaled by it instead and the
    part from (from_x, from_y) on fills the rectangle."""
    sx = factor or width / image.width
    sy = factor or height / image.height
    screen = bytearray(SCREEN_W * SCREEN_H * 3)
    columns = [min(image.width - 1, int((from_x + x) / sx)) for x in range(width)]
    for y in range(height):
        source = min(image.height - 1, int((from_y + y) / sy))
        n = image.channels
        row = image.data[source * image.width * n:(source + 1) * image.width * n]
        line = b"".join(row[c * n:c * n + 3] for c in columns)
        start = ((top + y) * SCREEN_W + left) * 3
        screen[start:start + width * 3] = line
    return Picture(SCREEN_W, SCREEN_H, 3, screen)


def kept_aspect():
    scale = min(SCREEN_W / GAME_W, SCREEN_H / GAME_H)
    width, height = round(GAME_W * scale), round(GAME_H * scale)
    return width, height, (SCREEN_W - width) // 2, (SCREEN_H - height) // 2


class FullscreenLayout(unittest.TestCase):
    def test_centred_one_to_one(self):
        picture = scaled(BG, GAME_W, GAME_H, (SCREEN_W - GAME_W) // 2, (SCREEN_H - GAME_H) // 2)
        self.assertEqual(fullscreen_layout(picture, BG), "centred")

    def test_scaled_with_its_aspect_kept(self):
        self.assertEqual(fullscreen_layout(scaled(BG, *kept_aspect()), BG), "scaled")

    def test_stretched_to_the_whole_screen_is_refused(self):
        layout = fullscreen_layout(scaled(BG, SCREEN_W, SCREEN_H), BG)
        self.assertTrue(layout.startswith("neither"), layout)

    def test_cropped_part_of_a_larger_picture_is_refused(self):
        width, height, left, top = kept_aspect()
        picture = scaled(BG, width, height, left, top, factor=2 * width / GAME_W)
        layout = fullscreen_layout(picture, BG)
        self.assertTrue(layout.startswith("neither"), layout)

    def test_picture_left_unscaled_in_a_corner_is_refused(self):
        layout = fullscreen_layout(scaled(BG, GAME_W, GAME_H), BG)
        self.assertTrue(layout.startswith("neither"), layout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    args, rest = parser.parse_known_args()
    global BG
    BG = read_png(os.path.join(args.data, "img", "bg.png"))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
