"""Decodes an image file with Pillow, an independent decoder, for the raster tests.

usage: pil_decode.py FILE
Writes "WIDTH HEIGHT\n" and then the first frame as 8-bit RGBA, row by row, to standard output.
CMYK is converted to RGB the way Pillow does it (R = (255 - C) * (255 - K) / 255), after Pillow has
undone the inversion that an Adobe marker announces.
"""
import sys

from PIL import Image


def main():
    with Image.open(sys.argv[1]) as image:
        rgba = image.convert("RGBA")
        sys.stdout.buffer.write(f"{rgba.width} {rgba.height}\n".encode())
        sys.stdout.buffer.write(rgba.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
