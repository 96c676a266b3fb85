"""Pixels of screenshots and of the game's PNG images, standard library only."""

import re
import struct
import zlib

TOLERANCE = 2  # per channel; blending may round the last bit
SCALED_TOLERANCE = 8  # per channel; a scaled picture is smoothed as well


class Picture:
    def __init__(self, width, height, channels, data):
        self.width, self.height, self.channels, self.data = width, height, channels, bytes(data)
        self._opaque = {}

    def pixel(self, x, y):
        i = (y * self.width + x) * self.channels
        return tuple(self.data[i:i + 3])

    def crop(self, left, top, width, height):
        rows = []
        for y in range(top, top + height):
            start = (y * self.width + left) * self.channels
            rows.append(self.data[start:start + width * self.channels])
        return Picture(width, height, self.channels, b"".join(rows))

    def opaque_pixels(self, sx, sy, sw, sh):
        """(dx, dy, r, g, b) of every fully opaque pixel of a region."""
        key = (sx, sy, sw, sh)
        if key not in self._opaque:
            found = []
            for dy in range(sh):
                for dx in range(sw):
                    i = ((sy + dy) * self.width + sx + dx) * self.channels
                    if self.channels == 3 or self.data[i + 3] == 255:
                        found.append((dx, dy, *self.data[i:i + 3]))
            self._opaque[key] = found
        return self._opaque[key]

    def share_matching(self, image, x, y, sx=0, sy=0, sw=None, sh=None):
        """Share of the image region's opaque pixels that show unchanged
        when the region's top-left corner is put at (x, y) of this picture;
        pixels falling outside the picture are not counted."""
        sw = image.width if sw is None else sw
        sh = image.height if sh is None else sh
        data, width, channels = self.data, self.width, self.channels
        seen = matched = 0
        for dx, dy, r, g, b in image.opaque_pixels(sx, sy, sw, sh):
            px, py = x + dx, y + dy
            if not (0 <= px < width and 0 <= py < self.height):
                continue
            i = (py * width + px) * channels
            seen += 1
            if (abs(data[i] - r) <= TOLERANCE and abs(data[i + 1] - g) <= TOLERANCE
                    and abs(data[i + 2] - b) <= TOLERANCE):
                matched += 1
        return matched / seen if seen else 0.0

    def share_black_outside(self, left, top, width, height, step=4, skip_top=0):
        """Share of the sampled pixels outside the rectangle, and below the
        first skip_top rows, that are black; 1.0 when the rectangle covers
        the whole picture."""
        seen = black = 0
        for y in range(skip_top, self.height, step):
            row_inside = top <= y < top + height
            for x in range(0, self.width, step):
                if row_inside and left <= x < left + width:
                    continue
                i = (y * self.width + x) * self.channels
                seen += 1
                if max(self.data[i:i + 3]) <= TOLERANCE:
                    black += 1
        return black / seen if seen else 1.0

    def share_matching_scaled(self, image, left, top, scale, step=2):
        """Share of the image's (sampled) pixels that show, within the looser
        tolerance, when the image is scaled by `scale` with its top-left
        corner at (left, top) of this picture."""
        seen = matched = 0
        for y in range(0, image.height, step):
            py = top + int((y + 0.5) * scale)
            for x in range(0, image.width, step):
                px = left + int((x + 0.5) * scale)
                if not (0 <= px < self.width and 0 <= py < self.height):
                    continue
                i = (py * self.width + px) * self.channels
                j = (y * image.width + x) * image.channels
                seen += 1
                if all(abs(self.data[i + c] - image.data[j + c]) <= SCALED_TOLERANCE
                       for c in range(3)):
                    matched += 1
        return matched / seen if seen else 0.0

    def frame_under(self, sx, sy, width, height, over=None, ox=0, oy=0):
        """A frame of this image, optionally with a frame of `over` blended
        on top as SDL blends per-pixel alpha; only this image's opaque
        pixels are kept."""
        out = bytearray(width * height * 4)
        for dx, dy, r, g, b in self.opaque_pixels(sx, sy, width, height):
            colour = [r, g, b]
            if over is not None:
                i = ((oy + dy) * over.width + ox + dx) * over.channels
                a = over.data[i + 3] if over.channels == 4 else 255
                colour = [d + (((s - d) * a) >> 8) for s, d in zip(over.data[i:i + 3], colour)]
            j = (dy * width + dx) * 4
            out[j:j + 4] = bytes([*colour, 255])
        return Picture(width, height, 4, out)

    def share_opaque_matching(self, image):
        return self.share_matching(image, 0, 0)


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Decodes an 8-bit RGB or RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlace is read")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride if kind else 0):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                line[i] = (line[i] + _paeth(a, b, c)) & 255
        out += line
        previous = line
    return Picture(width, height, channels, out)


def read_ppm(blob):
    """Decodes a binary PPM (P6) of 8 bits a channel, as window_shot writes it."""
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", blob)
    if not header:
        raise ValueError(f"not an 8-bit P6 picture: {blob[:20]!r}")
    width, height = int(header[1]), int(header[2])
    data = blob[header.end():]
    if len(data) != width * height * 3:
        raise ValueError(f"{len(data)} bytes of pixels for {width}x{height}")
    return Picture(width, height, 3, data)
