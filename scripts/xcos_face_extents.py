#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Finds the KORVANE blocks on a screenshot of Xcos and the extents of the
text on their faces: the face's lines (the block's own blue, #1f4e79) and
the port labels (black) inside each block's outline (also blue). Prints
one line per block with the boxes, and "overlap" or "clipped" lines for
any face line that meets a port label (2 pixels of room) or the outline.
Exits 1 when it found fewer blocks than asked for, or any fault.

    xcos_face_extents.py SCREENSHOT.png BLOCKS
"""
import subprocess
import sys


def load(path):
    ppm = subprocess.run(["convert", path, "ppm:-"], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum: blank-separated
        while ppm[at:at + 1].isspace():
            at += 1
        end = at
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, ppm[at + 1:]


def components(pixels):
    """8-connected components of a set of (x, y), as lists."""
    left, found = set(pixels), []
    while left:
        stack, part = [left.pop()], []
        while stack:
            x, y = stack.pop()
            part.append((x, y))
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    n = (x + dx, y + dy)
                    if n in left:
                        left.remove(n)
                        stack.append(n)
        found.append(part)
    return found


def box(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def meets(a, b, room):
    return a[0] <= b[2] + room and b[0] <= a[2] + room and a[1] <= b[3] + room and b[1] <= a[3] + room


def main():
    width, height, data = load(sys.argv[1])
    wanted = int(sys.argv[2])
    blue, black = set(), set()
    for y in range(height):
        row = y * width * 3
        for x in range(width):
            r, g, b = data[row + 3 * x], data[row + 3 * x + 1], data[row + 3 * x + 2]
            if b > r + 25 and r < 200:
                blue.add((x, y))
            elif r + g + b < 3 * 120 and max(r, g, b) - min(r, g, b) < 25:
                black.add((x, y))
    parts = components(blue)
    # The outline, broken where the ports meet it: long, thin pieces, and
    # those near each other make one block.
    def thin(p):
        b = box(p)
        w, h = b[2] - b[0] + 1, b[3] - b[1] + 1
        return (w > 10 or h > 10) and (min(w, h) <= 4 or len(p) < 0.15 * w * h)
    pieces = [box(p) for p in parts if thin(p)]
    outlines = []
    for piece in pieces:
        near = [o for o in outlines if meets(o, piece, 6)]
        for o in near:
            outlines.remove(o)
            piece = (min(o[0], piece[0]), min(o[1], piece[1]), max(o[2], piece[2]), max(o[3], piece[3]))
        outlines.append(piece)
    outlines = [o for o in outlines if o[2] - o[0] > 80 and o[3] - o[1] > 50]
    parts = [p for p in parts if not thin(p)]
    faults = 0
    for o in sorted(outlines):
        inner = (o[0] + 3, o[1] + 3, o[2] - 3, o[3] - 3)
        inside = lambda p: inner[0] <= p[0] <= inner[2] and inner[1] <= p[1] <= inner[3]
        face = [p for part in parts for p in part if inside(p)]
        rows = sorted({p[1] for p in face})
        lines, start = [], None
        for i, y in enumerate(rows):
            if start is None:
                start = y
            # A gap of a row or two is inside a line (the dot of an i).
            if i + 1 == len(rows) or rows[i + 1] > y + 3:
                band = [p for p in face if start <= p[1] <= y]
                lines.append(box(band))
                start = None
        # Letters of a label, a pixel or two apart, are one label.
        labels = [box(c) for c in components({(x + d, y) for (x, y) in black if inside((x, y)) for d in (0, 1, 2)})]
        print("block %dx%d at (%d,%d): face lines %s; port labels %s" % (
            o[2] - o[0] + 1, o[3] - o[1] + 1, o[0], o[1],
            " ".join("%d-%d/%d-%d" % (l[0], l[2], l[1], l[3]) for l in lines),
            " ".join("%d-%d/%d-%d" % (l[0], l[2], l[1], l[3]) for l in labels)))
        for l in lines:
            for lab in labels:
                if meets(l, lab, 2):
                    print("overlap: face line %s meets port label %s" % (l, lab))
                    faults += 1
            if l[0] <= inner[0] or l[2] >= inner[2]:
                print("clipped: face line %s reaches the outline %s" % (l, o))
                faults += 1
    if len(outlines) != wanted:
        print("found %d blocks, expected %d" % (len(outlines), wanted))
        faults += 1
    return 1 if faults else 0


sys.exit(main())
