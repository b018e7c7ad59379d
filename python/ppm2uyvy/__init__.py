"""Frames held in numpy arrays to 4:2:2 video with libppm2uyvy.

One call converts one frame: ``convert(frame, ...)`` gives the bytes that the
ppm2uyvy program writes for the same pixels and options. The frame goes to
the library where it lies, rows in any order and at any spacing, and the
call releases the GIL, so threads convert frames in parallel.

OpenCV's frames are B, G, R: name their layout,
``convert(cv2.imread(path), layout="bgr24")``.
"""

from ._convert import LAYOUTS, convert, library_version, row_bytes

__all__ = ["convert", "row_bytes", "LAYOUTS", "library_version"]
__version__ = "2.5.0"
