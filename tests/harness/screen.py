# SPDX-License-Identifier: MIT
"""The screen as the user sees it, read back in pixels: where a tray draws Quenlar's icon, where a
menu opened that has no window of its own and where its entries are drawn, and what a tooltip's
text looks like."""

from collections import Counter

from Xlib import X

from checks import wait_for

# Qt's window backgrounds, which nothing else on the desktops paints: Fusion's, and that of
# Qt's KDE theme where no colour scheme is set.
WINDOW_COLOURS = {(239, 239, 239), (214, 210, 208)}


class Picture:
    """A screen's pixels as read back: from the X server (BGRX, four bytes a pixel) or a
    compositor's screenshot (RGB, three)."""

    def __init__(self, width, height, data, order):
        self.width, self.height, self.data = width, height, data
        self.size = len(order)
        # Where red, green and blue sit in a pixel.
        self.channels = [order.index(c) for c in "RGB"]
        self.reversed = order.startswith("BGR")

    def rgb(self, x, y):
        i = (y * self.width + x) * self.size
        data = self.data
        return (data[i + 2], data[i + 1], data[i]) if self.reversed else \
            (data[i], data[i + 1], data[i + 2])

    def crop(self, box):
        """The pixels inside box (x0, y0, x1, y1), row by row, as read: to compare with the same
        place read again."""
        x0, y0, x1, y1 = box
        row = self.width * self.size
        return b"".join(bytes(self.data[y * row + x0 * self.size:y * row + x1 * self.size])
                        for y in range(y0, y1))

    def save_ppm(self, path):
        """What the screen shows, for whoever reads a failure."""
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height))
            f.write(bytes(self.data[i + c] for i in range(0, len(self.data), self.size)
                          for c in self.channels))


def grab(x):
    """The whole X screen."""
    root = x.screen().root
    g = root.get_geometry()
    return Picture(g.width, g.height, root.get_image(0, 0, g.width, g.height, X.ZPixmap,
                                                     0xffffffff).data, "BGRX")


def settled(x, timeout=5):
    """Waits until two looks at the screen a moment apart agree (a hover's highlight, a menu or
    a tooltip drawn in full), and returns the pixels."""
    last = [None]

    def same():
        now = grab(x).data
        agreed, last[0] = now == last[0], now
        return agreed and now
    return wait_for("the screen to settle", same, timeout, interval=0.1)


def colour(r, g, b):
    """Which of the icon's colours a pixel is, if any."""
    if b >= 120 and b - r >= 90 and 0.35 * b <= g <= 0.72 * b:
        return "blue"
    if r >= 190 and g >= 150 and b <= 140 and r - b >= 90:
        return "yellow"
    if min(r, g, b) >= 170:
        return "light"
    return None


def icon_tiles(pixels):
    """Icon-sized blue tiles among pixels ({(x, y): colour}), each joined with its line across
    gaps of a pixel or two: (box (x0, y0, x1, y1), the colours inside it) for each."""
    seen = set()
    for start, found in pixels.items():
        if found != "blue" or start in seen:
            continue
        stack, members = [start], []
        seen.add(start)
        while stack:
            px, py = stack.pop()
            members.append((px, py))
            for dx in range(-2, 3):
                for dy in range(-2, 3):
                    near = (px + dx, py + dy)
                    if near not in seen and pixels.get(near) in ("blue", "yellow"):
                        seen.add(near)
                        stack.append(near)
        xs, ys = [m[0] for m in members], [m[1] for m in members]
        box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
        w, h = box[2] - box[0], box[3] - box[1]
        kinds = [pixels.get((px, py)) for px in range(box[0], box[2])
                 for py in range(box[1], box[3])]
        if (10 <= w <= 64 and 10 <= h <= 64 and abs(w - h) <= 4
                and kinds.count("blue") >= 0.3 * w * h):
            yield box, kinds


def drawn_icons(picture, top, bottom):
    """Where the program's icon is drawn between rows top and bottom (a panel's strip): boxes
    (x0, y0, x1, y1) of its blue tile holding its white bars and yellow line, left to right."""
    pixels = {}
    for y in range(max(0, top), min(bottom, picture.height)):
        for x in range(picture.width):
            found = colour(*picture.rgb(x, y))
            if found:
                pixels[(x, y)] = found
    return sorted(box for box, kinds in icon_tiles(pixels)
                  if "yellow" in kinds and kinds.count("light") >= 3)


def text_rows(picture, box, inset=12):
    """The entries of a menu drawn in box, top to bottom, as the bands of rows (y0, y1) where
    something stands out from the menu's background (its commonest colour): its text. Looked
    for away from its border and rounded corners; lines (a separator) are thinner than text."""
    x0, y0, x1, y1 = box
    columns = range(x0 + inset, x1 - inset)
    rows = range(y0 + 3, y1 - 3)
    background = Counter(picture.rgb(x, y) for y in rows[::2]
                         for x in columns[::2]).most_common(1)[0][0]

    def inked(y):
        return any(max(abs(c - b) for c, b in zip(picture.rgb(x, y), background)) > 60
                   for x in columns)
    bands, start = [], None
    for y in list(rows) + [None]:
        if y is not None and inked(y):
            start = y if start is None else start
        elif start is not None:
            bands.append((start, y if y is not None else rows.stop))
            start = None
    return [band for band in bands if band[1] - band[0] >= 4]


def window_box(picture, top):
    """Where Qt's window background covers a window's worth of the screen below row top (the
    panels' strip): (x0, y0, x1, y1), or None when no Quenlar window is on screen."""
    xs, ys = [], []
    for y in range(top, picture.height, 2):
        for x in range(0, picture.width, 2):
            if picture.rgb(x, y) in WINDOW_COLOURS:
                xs.append(x)
                ys.append(y)
    # The client area is 299x139 at 96 dpi; at one sample in four, most of it is grey.
    if len(xs) < 5000:
        return None
    return min(xs), min(ys), max(xs) + 2, max(ys) + 2


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def changed_box(x, before, after, edge, icon):
    """Where the screen changed outside the panel strip and near the icon: the menu a shell
    draws itself, which has no window of its own."""
    picture = grab(x)
    width, height = picture.width, picture.height
    panel = (icon[3] + icon[1] + 2) if edge == "top" else (icon[1] - (height - icon[3]) - 2)
    rows = range(panel, height) if edge == "top" else range(0, panel)
    columns = range(max(0, icon[0] - 250), min(width, icon[2] + 250))
    xs, ys = [], []
    for y in rows:
        row = y * width * 4
        if before[row:row + width * 4] == after[row:row + width * 4]:
            continue
        for x_ in columns:
            i = row + x_ * 4
            if before[i:i + 3] != after[i:i + 3]:
                xs.append(x_)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def rendered_text(x, box):
    """What the pixels of a tooltip say about its text: how many differ from its background,
    how many are red, and the longest unbroken row of them (an underline's mark)."""
    picture = grab(x)
    width, data = picture.width, picture.data
    x0, y0, x1, y1 = box
    # Inside its border, the tooltip's own background.
    corner = (y0 + 3) * width * 4 + (x0 + 3) * 4
    background = data[corner:corner + 3]
    text = red = longest = 0
    for y in range(y0 + 3, y1 - 3):
        run = 0
        for x_ in range(x0 + 3, x1 - 3):
            i = (y * width + x_) * 4
            b, g, r = data[i], data[i + 1], data[i + 2]
            differs = max(abs(c - d) for c, d in zip(data[i:i + 3], background)) > 60
            text += differs
            red += r >= 150 and g <= 90 and b <= 90
            run = run + 1 if differs else 0
            longest = max(longest, run)
    return {"text": text, "red": red, "longest_run": longest}
