"""The image library (livescan_image.h) from Python: the quality of a
fingerprint image, with feedback in words.

    import livescan

    quality = livescan.measure_quality(image)   # a 2-D NumPy array of uint8 at 500 ppi
    print(quality.score, quality.text)         # 63 "quality 63: pressed lightly"
    quality.feedback                           # ["pressed lightly"]
    quality.map                                # one value 0 .. 100 per 16 x 16 block

The library is liblivescan-image.so.1 on Linux and livescan_image.dll on
Windows, found by the system's loader; the variable LIVESCAN_IMAGE_LIBRARY
or library=PATH names another. A call that fails raises ImageError with the
library's status and its detail.
"""

import ctypes

from ._image_library import Image, open_library

__all__ = ["measure_quality", "Quality", "ImageError", "FLAGS"]

# The feedback flags and their words, as LSI_QualityFlagText gives them.
FLAGS = {
    0x01: "no finger or contrast too low",
    0x02: "finger too small or off the sensor",
    0x04: "too dry",
    0x08: "too wet or smudged",
    0x10: "pressed lightly",
    0x20: "moved",
}

STATUS_TEXTS = {
    -1: "bad argument",
    -2: "out of memory",
    -3: "not supported",
    -4: "malformed input",
    -5: "input too large",
    -9: "internal error",
}


class ImageError(Exception):
    """An LSI_ function that failed: `status` is its result, `text` the
    status in English, `detail` the library's own account of the cause."""

    def __init__(self, function, status, detail):
        self.function = function
        self.status = status
        self.text = STATUS_TEXTS.get(status, "unknown status")
        self.detail = detail
        super().__init__("%s returned %d: %s (%s)" % (function, status, self.text, detail))



class _Quality(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in (
        "size", "score", "flags", "foregroundPixels", "minutiae", "usableMinutiae", "mapWidth", "mapHeight",
        "noFinger", "placement", "dryness", "wetness", "lightness", "motion", "edgeShare")]


class Quality:
    """The image library's judgement of one image.

    score             0 .. 100: higher, a likelier match
    flags             the LSI_QUALITY_ bits raised
    feedback          their words, e.g. ["pressed lightly"]
    text              "quality 63: pressed lightly"
    values            the value behind each flag, 0 .. 1000 (raised above 500),
                      and edge_share, the finger's share along the sensor's edge
    foreground_pixels the area the finger shows ridges on
    minutiae, usable_minutiae
    map               a NumPy array of the blocks' quality, 0 .. 100, one per
                      16 x 16 block (a list of rows without NumPy)
    """

    def __init__(self, record, text, blocks):
        self.score = record.score
        self.flags = record.flags
        self.feedback = [words for bit, words in FLAGS.items() if record.flags & bit]
        self.text = text
        self.foreground_pixels = record.foregroundPixels
        self.minutiae = record.minutiae
        self.usable_minutiae = record.usableMinutiae
        self.values = {"no_finger": record.noFinger, "placement": record.placement, "dryness": record.dryness,
                       "wetness": record.wetness, "lightness": record.lightness, "motion": record.motion,
                       "edge_share": record.edgeShare}
        rows = [list(blocks[r * record.mapWidth:(r + 1) * record.mapWidth]) for r in range(record.mapHeight)]
        try:
            import numpy
            self.map = numpy.array(rows, dtype=numpy.uint8).reshape(record.mapHeight, record.mapWidth)
        except ImportError:
            self.map = rows

    def __repr__(self):
        return "<Quality %s>" % self.text


_prepared = set()


def _load(path):
    library = open_library(path)
    if id(library) not in _prepared:
        library.LSI_MeasureQuality.argtypes = [ctypes.POINTER(Image), ctypes.POINTER(_Quality), ctypes.c_char_p,
                                               ctypes.c_int]
        library.LSI_MeasureQuality.restype = ctypes.c_int
        library.LSI_QualityMapSize.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                               ctypes.POINTER(ctypes.c_int)]
        library.LSI_QualityMapSize.restype = ctypes.c_int
        library.LSI_QualityText.argtypes = [ctypes.POINTER(_Quality), ctypes.c_char_p, ctypes.c_int]
        library.LSI_QualityText.restype = ctypes.c_int
        _prepared.add(id(library))
    return library


def _pixels(image):
    """The image's bytes, width and height, from a 2-D array (NumPy or
    anything with .shape and .tobytes()) or from (bytes, width, height)."""
    if isinstance(image, tuple):
        data, width, height = image
        return bytes(data), int(width), int(height)
    height, width = image.shape
    if getattr(image, "dtype", None) is not None and str(image.dtype) != "uint8":
        raise ValueError("the image must hold uint8 grey levels, not %s" % image.dtype)
    return image.tobytes(), int(width), int(height)


def measure_quality(image, ppi=500, library=None):
    """Judges one grey image, row 0 at the top: a 2-D NumPy array of uint8
    (livescan's Device.capture() gives one) or (bytes, width, height).
    Returns a Quality; raises ImageError when the library refuses it (an
    image it cannot judge, a resolution other than about 500 ppi)."""
    data, width, height = _pixels(image)
    if len(data) != width * height:
        raise ValueError("the image holds %d bytes, not %d x %d" % (len(data), width, height))
    lib = _load(library)
    buffer = (ctypes.c_ubyte * len(data)).from_buffer_copy(data) if data else (ctypes.c_ubyte * 1)()
    record = Image(ctypes.cast(buffer, ctypes.POINTER(ctypes.c_ubyte)), width, height, int(ppi))
    result = _Quality()
    result.size = ctypes.sizeof(_Quality)
    map_width, map_height = ctypes.c_int(0), ctypes.c_int(0)
    status = lib.LSI_QualityMapSize(width, height, ctypes.byref(map_width), ctypes.byref(map_height))
    blocks = ctypes.create_string_buffer(max(1, map_width.value * map_height.value)) if status == 0 else None
    status = lib.LSI_MeasureQuality(ctypes.byref(record), ctypes.byref(result), blocks,
                                    map_width.value * map_height.value if blocks is not None else 0)
    if status != 0:
        raise ImageError("LSI_MeasureQuality", status, lib.LSI_LastErrorDetail().decode("utf-8", "replace"))
    text = ctypes.create_string_buffer(160)
    lib.LSI_QualityText(ctypes.byref(result), text, len(text))
    return Quality(result, text.value.decode("ascii"), blocks.raw[:result.mapWidth * result.mapHeight])
