"""The image library's shared object, opened once for every module that
calls it (livescan.image, livescan.records), and the image record its
functions take."""

import ctypes
import os
import sys

_opened = {}


def default_name():
    return "livescan_image.dll" if sys.platform == "win32" else "liblivescan-image.so.1"


def open_library(path=None):
    """The library at `path`, else the variable LIVESCAN_IMAGE_LIBRARY's,
    else the system's: opened on first use and kept."""
    name = path or os.environ.get("LIVESCAN_IMAGE_LIBRARY") or default_name()
    if name not in _opened:
        # stdcall on 32-bit Windows; WinDLL is the plain convention elsewhere on Windows.
        loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
        library = loader(name)
        library.LSI_LastErrorDetail.argtypes = []
        library.LSI_LastErrorDetail.restype = ctypes.c_char_p
        _opened[name] = library
    return _opened[name]


class Image(ctypes.Structure):
    """LSI_Image: grey pixels, row 0 at the top, and the resolution."""
    _fields_ = [("pixels", ctypes.POINTER(ctypes.c_ubyte)), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("ppi", ctypes.c_int)]
