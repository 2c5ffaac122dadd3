#!/usr/bin/env python3
"""How a tone leaves the faint floor of counts: for pictures toned from one counts file, the mean level and the
mean difference between horizontal neighbours (grain) of the pixels a mask picture marks (blue strictly between
0 and 255), and the share of near-black pixels (luminance below 12) of the whole picture. All pictures are BMPs
of the same size, as `solvane-render tone` writes them.

    floor_grain.py MASK.bmp PICTURE.bmp...
"""
import struct
import sys


def read_bmp(path):
    data = open(path, 'rb').read()
    offset, = struct.unpack_from('<I', data, 10)
    width, height = struct.unpack_from('<ii', data, 18)
    bits, = struct.unpack_from('<H', data, 28)
    height, step = abs(height), bits // 8
    row = (width * step + 3) // 4 * 4
    pixels = [[data[offset + y * row + x * step:offset + y * row + x * step + 3] for x in range(width)]
              for y in range(height)]
    return width, height, pixels  # blue, green, red


def main(mask_path, *pictures):
    width, height, mask_pixels = read_bmp(mask_path)
    mask = [[0 < p[0] < 255 for p in row] for row in mask_pixels]
    for path in pictures:
        _, _, pixels = read_bmp(path)
        luma = [[0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2] for p in row] for row in pixels]
        marked = [luma[y][x] for y in range(height) for x in range(width) if mask[y][x]]
        steps = [abs(luma[y][x] - luma[y][x + 1]) for y in range(height) for x in range(width - 1)
                 if mask[y][x] and mask[y][x + 1]]
        dark = sum(1 for row in luma for v in row if v < 12) / (width * height)
        print('%-24s floor level %6.1f  grain %5.1f  near-black %4.1f %%' %
              (path, sum(marked) / len(marked), sum(steps) / len(steps), 100 * dark))


if __name__ == '__main__':
    main(*sys.argv[1:])
