#!/usr/bin/python3
# Writes a small colour-filter DNG (a 2 × 2 RGGB mosaic of 16-bit samples, 64 × 48 pixels, its
# left half orange and its right half blue) with tifffile: the DNG tags a raw developer needs and
# nothing else. Usage: make_dng.py OUT [WIDTH HEIGHT]; a larger claimed size is written into the
# header only, the samples staying 64 × 48.
import sys

import numpy
import tifffile

out = sys.argv[1]
h, w = 48, 64
rgb = numpy.zeros((h, w, 3), numpy.uint16)
rgb[:, : w // 2] = (60000, 30000, 6000)
rgb[:, w // 2 :] = (6000, 12000, 60000)
cfa = numpy.zeros((h, w), numpy.uint16)
cfa[0::2, 0::2] = rgb[0::2, 0::2, 0]
cfa[0::2, 1::2] = rgb[0::2, 1::2, 1]
cfa[1::2, 0::2] = rgb[1::2, 0::2, 1]
cfa[1::2, 1::2] = rgb[1::2, 1::2, 2]
identity = (1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1)
tags = [
    (271, "s", 0, "Test", True),  # Make
    (272, "s", 0, "Cam", True),  # Model
    (33421, "H", 2, (2, 2), True),  # CFARepeatPatternDim
    (33422, "B", 4, (0, 1, 1, 2), True),  # CFAPattern: R G / G B
    (50706, "B", 4, (1, 4, 0, 0), True),  # DNGVersion
    (50707, "B", 4, (1, 1, 0, 0), True),  # DNGBackwardVersion
    (50708, "s", 0, "Test Cam", True),  # UniqueCameraModel
    (50710, "B", 3, (0, 1, 2), True),  # CFAPlaneColor
    (50717, "H", 1, 65535, True),  # WhiteLevel
    (50721, "2i", 9, identity, True),  # ColorMatrix1
    (50728, "2I", 3, (1, 1, 1, 1, 1, 1), True),  # AsShotNeutral
    (50778, "H", 1, 21, True),  # CalibrationIlluminant1: D65
]
tifffile.imwrite(out, cfa, photometric=32803, extratags=tags)
if len(sys.argv) == 4:
    # The first directory's width and length, rewritten in place (both stored as SHORT or LONG).
    with tifffile.TiffFile(out) as tif:
        page = tif.pages[0]
        spots = [(page.tags[name].valueoffset, page.tags[name].dtype) for name in ("ImageWidth", "ImageLength")]
    data = bytearray(open(out, "rb").read())
    for (at, dtype), value in zip(spots, (int(sys.argv[2]), int(sys.argv[3]))):
        size = 2 if int(dtype) == 3 else 4
        data[at : at + size] = value.to_bytes(size, "little")
    open(out, "wb").write(bytes(data))
