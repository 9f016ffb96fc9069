"""Standard image forms and records through the image library, with ctypes.

    import numpy, livescan
    from livescan import records

    with livescan.open() as device:
        image = device.capture()                            # 360 x 256 uint8
    png = records.encode_png(image)                         # bytes, 500 dpi in pHYs
    wsq = records.encode_wsq(image, bitrate=0.75)
    jp2 = records.encode_jpeg2000(image)                    # lossless JP2
    pixels, ppi, form = records.decode(wsq)                 # any form back into an array
    fir = records.write_iso_record([records.View(image, position=2, quality=80)], edition=2011,
                                   compression="jp2")
    header, views = records.read_iso_record(fir)
    an2 = records.write_nist_transaction([records.View(image, position=2)], originating_agency="ORI1",
                                         control_number="TCN1")
    header, views = records.read_nist_transaction(an2)

The library is liblivescan-image.so.1 on Linux and livescan_image.dll on
Windows, found by the system's loader; the variable LIVESCAN_IMAGE_LIBRARY
or load(PATH) names another. A refusal raises RecordsError with the
library's status and its reason (LSI_LastErrorDetail).
"""

import ctypes

import numpy

from ._image_library import Image, open_library

__all__ = ["load", "View", "RecordsError", "encode_png", "encode_jpeg2000", "encode_wsq", "decode",
           "write_iso_record", "read_iso_record", "write_nist_transaction", "read_nist_transaction",
           "QUALITY_NONE"]

QUALITY_NONE = -1
FORMATS = {1: "bmp", 2: "png", 3: "jp2", 4: "j2k", 5: "wsq"}
COMPRESSIONS = {"raw": 0, "png": 1, "jp2": 2, "wsq": 3, "jp2-lossy": 4}
COMPRESSION_NAMES = {v: k for k, v in COMPRESSIONS.items()}


class RecordsError(Exception):
    """A refusal of the image library: `status` (negative), `reason`."""

    def __init__(self, function, status, reason):
        self.function = function
        self.status = status
        self.reason = reason
        super().__init__("%s returned %d: %s" % (function, status, reason))


_Image = Image


_VIEW_INTS = ["position", "impression", "viewNumber", "quality", "qualityVendor", "qualityAlgorithm", "year",
              "month", "day", "hour", "minute", "second", "millisecond", "deviceTechnology", "deviceVendor",
              "deviceType"]


class _View(ctypes.Structure):
    _fields_ = [("image", _Image)] + [(name, ctypes.c_int) for name in _VIEW_INTS]


class _IsoRecord(ctypes.Structure):
    _fields_ = [("edition", ctypes.c_int), ("compression", ctypes.c_int), ("rate", ctypes.c_int),
                ("captureDeviceId", ctypes.c_int), ("acquisitionLevel", ctypes.c_int), ("viewCount", ctypes.c_int),
                ("views", ctypes.POINTER(_View))]


_NIST_TEXTS = [("transactionType", 16), ("date", 9), ("destinationAgency", 36), ("originatingAgency", 36),
               ("controlNumber", 41), ("sourceAgency", 36)]


class _NistTransaction(ctypes.Structure):
    _fields_ = [(name, ctypes.c_char * size) for name, size in _NIST_TEXTS] + [
        ("compression", ctypes.c_int), ("rate", ctypes.c_int), ("fingerCount", ctypes.c_int),
        ("fingers", ctypes.POINTER(_View))]


class View:
    """One finger image and what the records say of it: `image` a 2-D uint8
    array (row 0 at the top), `ppi`, `position` (0 unknown, 1 right thumb ..
    10 left little), `impression` (0 live-scan plain), `quality` (0-100 or
    QUALITY_NONE) with `quality_vendor` and `quality_algorithm` (0: the
    library's placeholders), `captured` (year, month, day, hour, minute,
    second, millisecond) or None, and the 2011 edition's `device_technology`,
    `device_vendor`, `device_type`, `view_number`."""

    def __init__(self, image, ppi=500, position=0, impression=0, quality=QUALITY_NONE, quality_vendor=0,
                 quality_algorithm=0, captured=None, device_technology=0, device_vendor=0, device_type=0,
                 view_number=0):
        self.image = numpy.ascontiguousarray(image, dtype=numpy.uint8)
        if self.image.ndim != 2:
            raise ValueError("an image is a 2-D array of grey")
        self.ppi = ppi
        self.position = position
        self.impression = impression
        self.quality = quality
        self.quality_vendor = quality_vendor
        self.quality_algorithm = quality_algorithm
        self.captured = captured
        self.device_technology = device_technology
        self.device_vendor = device_vendor
        self.device_type = device_type
        self.view_number = view_number

    def __repr__(self):
        return "View(%d x %d at %d ppi, position %d, quality %d)" % (
            self.image.shape[1], self.image.shape[0], self.ppi, self.position, self.quality)


_library = None


def load(path=None):
    """Loads the image library (once; a later call with a path loads that one)."""
    global _library
    if _library is not None and path is None:
        return _library
    lib = open_library(path)
    out = [ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)), ctypes.POINTER(ctypes.c_int)]
    signatures = {
        "LSI_Free": ([ctypes.c_void_p], None),
        "LSI_FreeImage": ([ctypes.POINTER(_Image)], None),
        "LSI_EncodePng": ([ctypes.POINTER(_Image)] + out, ctypes.c_int),
        "LSI_EncodeJpeg2000": ([ctypes.POINTER(_Image), ctypes.c_int, ctypes.c_int] + out, ctypes.c_int),
        "LSI_EncodeWsq": ([ctypes.POINTER(_Image), ctypes.c_int, ctypes.c_char_p] + out, ctypes.c_int),
        "LSI_DecodeImage": ([ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Image), ctypes.POINTER(ctypes.c_int)],
                            ctypes.c_int),
        "LSI_WriteIsoRecord": ([ctypes.POINTER(_IsoRecord)] + out, ctypes.c_int),
        "LSI_ReadIsoRecord": ([ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.POINTER(_IsoRecord))],
                              ctypes.c_int),
        "LSI_FreeIsoRecord": ([ctypes.POINTER(_IsoRecord)], None),
        "LSI_WriteNistTransaction": ([ctypes.POINTER(_NistTransaction)] + out, ctypes.c_int),
        "LSI_ReadNistTransaction": ([ctypes.c_char_p, ctypes.c_int,
                                     ctypes.POINTER(ctypes.POINTER(_NistTransaction))], ctypes.c_int),
        "LSI_FreeNistTransaction": ([ctypes.POINTER(_NistTransaction)], None),
    }
    for name_, (arguments, result) in signatures.items():
        function = getattr(lib, name_)
        function.argtypes = arguments
        function.restype = result
    _library = lib
    return lib


def _check(function, status):
    if status != 0:
        raise RecordsError(function, status, _library.LSI_LastErrorDetail().decode("utf-8", "replace"))


def _image_of(array, ppi):
    array = numpy.ascontiguousarray(array, dtype=numpy.uint8)
    if array.ndim != 2:
        raise ValueError("an image is a 2-D array of grey")
    pixels = array.ctypes.data_as(ctypes.POINTER(ctypes.c_ubyte))
    return _Image(pixels, array.shape[1], array.shape[0], ppi), array


def _bytes(function, call):
    data = ctypes.POINTER(ctypes.c_ubyte)()
    size = ctypes.c_int()
    _check(function, call(ctypes.byref(data), ctypes.byref(size)))
    try:
        return ctypes.string_at(data, size.value)
    finally:
        _library.LSI_Free(data)


def _array_of(image):
    array = numpy.ctypeslib.as_array(image.pixels, shape=(image.height, image.width)).copy()
    return array


def encode_png(image, ppi=500):
    """8-bit grey PNG with `ppi` in its pHYs chunk."""
    lib = load()
    record, keep = _image_of(image, ppi)
    return _bytes("LSI_EncodePng", lambda d, n: lib.LSI_EncodePng(ctypes.byref(record), d, n))


def encode_jpeg2000(image, ppi=500, codestream=False, ratio=0):
    """JPEG 2000: a JP2 file (the resolution in its box) or a bare codestream;
    `ratio` 0 lossless, 2-200 lossy at about that ratio."""
    lib = load()
    record, keep = _image_of(image, ppi)
    return _bytes("LSI_EncodeJpeg2000",
                  lambda d, n: lib.LSI_EncodeJpeg2000(ctypes.byref(record), 1 if codestream else 0, ratio, d, n))


def encode_wsq(image, ppi=500, bitrate=0.75, comment=None):
    """WSQ at `bitrate` bits per pixel (0.75 for 500 ppi, or 2.25)."""
    lib = load()
    record, keep = _image_of(image, ppi)
    text = comment.encode("utf-8") if comment is not None else None
    return _bytes("LSI_EncodeWsq",
                  lambda d, n: lib.LSI_EncodeWsq(ctypes.byref(record), int(round(bitrate * 100)), text, d, n))


def decode(data):
    """BMP, PNG, JPEG 2000 or WSQ bytes as (array, ppi, form); ppi 0 when
    the bytes give none."""
    lib = load()
    image = _Image()
    form = ctypes.c_int()
    _check("LSI_DecodeImage", lib.LSI_DecodeImage(data, len(data), ctypes.byref(image), ctypes.byref(form)))
    try:
        return _array_of(image), image.ppi, FORMATS.get(form.value, "?")
    finally:
        lib.LSI_FreeImage(ctypes.byref(image))


def _views_in(views):
    array = (_View * len(views))()
    keep = []
    for i, v in enumerate(views):
        if not isinstance(v, View):
            v = View(v)
        image, held = _image_of(v.image, v.ppi)
        keep.append(held)
        array[i].image = image
        captured = tuple(v.captured or (0, 0, 0, 0, 0, 0, 0))
        values = [v.position, v.impression, v.view_number, v.quality, v.quality_vendor, v.quality_algorithm] + \
            list(captured) + [v.device_technology, v.device_vendor, v.device_type]
        for name, value in zip(_VIEW_INTS, values):
            setattr(array[i], name, value)
    return array, keep


def _views_out(pointer, count):
    views = []
    for i in range(count):
        c = pointer[i]
        captured = (c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond) if c.year else None
        views.append(View(_array_of(c.image), c.image.ppi, c.position, c.impression, c.quality, c.qualityVendor,
                          c.qualityAlgorithm, captured, c.deviceTechnology, c.deviceVendor, c.deviceType,
                          c.viewNumber))
    return views


def write_iso_record(views, edition=2011, compression="jp2", rate=0, capture_device_id=0, acquisition_level=0):
    """An ISO/IEC 19794-4 record of `edition` (2005 or 2011) holding `views`
    (View objects or arrays), their images in `compression` (raw, png, jp2,
    wsq, jp2-lossy); `rate`: WSQ hundredths of a bit per pixel or the lossy
    JPEG 2000 ratio, 0 for the default."""
    lib = load()
    array, keep = _views_in(views)
    record = _IsoRecord(edition, COMPRESSIONS[compression], rate, capture_device_id, acquisition_level, len(views),
                        array)
    return _bytes("LSI_WriteIsoRecord", lambda d, n: lib.LSI_WriteIsoRecord(ctypes.byref(record), d, n))


def read_iso_record(data):
    """(header, views) of a record of either edition: header a dict of
    edition, compression, capture_device_id, acquisition_level."""
    lib = load()
    pointer = ctypes.POINTER(_IsoRecord)()
    _check("LSI_ReadIsoRecord", lib.LSI_ReadIsoRecord(data, len(data), ctypes.byref(pointer)))
    try:
        r = pointer.contents
        header = {"edition": r.edition, "compression": COMPRESSION_NAMES.get(r.compression, "?"),
                  "capture_device_id": r.captureDeviceId, "acquisition_level": r.acquisitionLevel}
        return header, _views_out(r.views, r.viewCount)
    finally:
        lib.LSI_FreeIsoRecord(pointer)


def write_nist_transaction(views, originating_agency="", control_number="", destination_agency="",
                           transaction_type="", date="", source_agency="", compression="wsq", rate=0):
    """An ANSI/NIST-ITL 1-2011 transaction: a Type-1 record and a Type-14
    record per view (empty texts take the library's defaults)."""
    lib = load()
    array, keep = _views_in(views)
    t = _NistTransaction()
    for (name, size), value in zip(_NIST_TEXTS, [transaction_type, date, destination_agency, originating_agency,
                                                 control_number, source_agency]):
        encoded = value.encode("ascii")
        if len(encoded) >= size:
            raise ValueError("%s is longer than %d characters" % (name, size - 1))
        setattr(t, name, encoded)
    t.compression = COMPRESSIONS[compression]
    t.rate = rate
    t.fingerCount = len(views)
    t.fingers = array
    return _bytes("LSI_WriteNistTransaction", lambda d, n: lib.LSI_WriteNistTransaction(ctypes.byref(t), d, n))


def read_nist_transaction(data):
    """(header, views): header a dict of the Type-1 texts and compression."""
    lib = load()
    pointer = ctypes.POINTER(_NistTransaction)()
    _check("LSI_ReadNistTransaction", lib.LSI_ReadNistTransaction(data, len(data), ctypes.byref(pointer)))
    try:
        t = pointer.contents
        header = {name: getattr(t, name).decode("ascii", "replace") for name, _ in _NIST_TEXTS}
        header["compression"] = COMPRESSION_NAMES.get(t.compression, "?")
        return header, _views_out(t.fingers, t.fingerCount)
    finally:
        lib.LSI_FreeNistTransaction(pointer)
