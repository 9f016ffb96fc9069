"""The extended capture interface (livescan_ex.h) from Python: several
readers at once, live preview with quality, auto-capture, deadlines and
cancellation.

    import livescan

    for info in livescan.readers():            # every reader present
        print(info.id, info.form, info.model)

    with livescan.open_reader() as reader:     # the first free one, or open_reader(ID)
        frame = reader.capture()               # frame.image: 360 x 256 uint8, frame.quality
        for frame in reader.preview(max_frames=30):
            print(frame.number, frame.quality, frame.feedback)
        best = reader.auto_capture(min_quality=60, consecutive=3, deadline_ms=30000)

A call that fails raises ReaderError with the library's code and its text in
English and in the interface's own language (Chinese). Every call that may
wait takes `deadline_ms` (0: answer only from what the reader holds) and an
optional Cancel, which another thread may raise.
"""

import ctypes
import os
import queue
import sys
import threading

from ._closing import Closing

__all__ = ["readers", "open_reader", "Reader", "ReaderInfo", "Frame", "Cancel", "ReaderError"]

IMAGE_WIDTH = 256
IMAGE_HEIGHT = 360
IMAGE_BYTES = IMAGE_WIDTH * IMAGE_HEIGHT
WAIT_LONGEST = -1

OK = 0
ERR_TIMEOUT = -6
ERR_CANCELLED = -7
ERR_REMOVED = -5
ERR_CLOSED = -11

_FORMS = {1: "storage", 2: "hid"}
_STATES = {0: "free", 1: "open", 2: "in use"}
_REASONS = {1: "captured", 2: "quality", 3: "deadline"}
_FEEDBACK_BITS = (0x01, 0x02, 0x04, 0x08, 0x10, 0x20)


class _ReaderInfoRecord(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_char * 64),
        ("model", ctypes.c_char * 32),
        ("form", ctypes.c_int),
        ("viaProxy", ctypes.c_int),
        ("sensorWidth", ctypes.c_int),
        ("sensorHeight", ctypes.c_int),
        ("sensorPpi", ctypes.c_int),
        ("state", ctypes.c_int),
        ("frameIntervalMs", ctypes.c_int),
        ("fingerQuery", ctypes.c_int),
    ]


class _FrameInfoRecord(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_int)
        for name in ("number", "timeMs", "quality", "feedback", "foreground", "finger", "dropped", "reason",
                     "consecutive", "judged", "fromStream", "reserved")
    ]


assert ctypes.sizeof(_ReaderInfoRecord) == 128 and ctypes.sizeof(_FrameInfoRecord) == 48

# stdcall on 32-bit Windows, the platform's convention elsewhere.
_FUNCTYPE = ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE
_PreviewCallback = _FUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_FrameInfoRecord), ctypes.c_void_p)

_P = ctypes.c_void_p
_I = ctypes.c_int
_SIGNATURES = {
    "ResultText": [_I, _I, ctypes.c_char_p, _I],
    "FeedbackText": [_I, _I, ctypes.c_char_p, _I],
    "ListReaders": [ctypes.POINTER(_ReaderInfoRecord), _I, ctypes.POINTER(_I), _I, _P],
    "OpenReader": [ctypes.c_char_p, ctypes.POINTER(_P), _I, _P],
    "CloseReader": [_P],
    "GetReaderInfo": [_P, ctypes.POINTER(_ReaderInfoRecord)],
    "GetSerialBlock": [_P, ctypes.c_char_p],
    "GetDescription": [_P, _I, ctypes.c_char_p, _I],
    "GetBrightness": [_P, ctypes.POINTER(_I)],
    "SetBrightness": [_P, _I],
    "GetContrast": [_P, ctypes.POINTER(_I)],
    "SetContrast": [_P, _I],
    "Beep": [_P, _I, _I, _P],
    "FingerPresent": [_P, _I, _P, ctypes.POINTER(_I)],
    "Capture": [_P, ctypes.c_char_p, _I, _P, ctypes.POINTER(_FrameInfoRecord)],
    "AutoCapture": [_P, _I, _I, _I, _P, ctypes.c_char_p, ctypes.POINTER(_FrameInfoRecord)],
    "StartPreview": [_P, _PreviewCallback, _P],
    "StopPreview": [_P, _I],
    "NewCancel": [ctypes.POINTER(_P)],
    "RaiseCancel": [_P],
    "ResetCancel": [_P],
    "FreeCancel": [_P],
    "GetVersion": [],
}

_libraries = {}
_libraries_guard = threading.Lock()


def _library(path=None):
    """The capture library, loaded once per path, its functions typed."""
    path = path or os.environ.get("LIVESCAN_LIBRARY") or ("livescan.dll" if sys.platform == "win32"
                                                          else "liblivescan.so.1")
    with _libraries_guard:
        library = _libraries.get(path)
        if library is None:
            loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
            library = loader(path)
            for name, arguments in _SIGNATURES.items():
                function = getattr(library, "LSX_" + name)
                function.argtypes = arguments
                function.restype = ctypes.c_int
            _libraries[path] = library
        return library


def _text(library, function, code, language):
    buffer = ctypes.create_string_buffer(256)
    getattr(library, function)(code, language, buffer, len(buffer))
    return buffer.value.decode("utf-8", errors="replace")


class ReaderError(Exception):
    """An LSX_ function that did not succeed: `code` its result, `text` the
    English text, `own_text` the interface's own (Chinese)."""

    def __init__(self, function, code, library):
        self.function = function
        self.code = code
        self.text = _text(library, "LSX_ResultText", code, 0)
        self.own_text = _text(library, "LSX_ResultText", code, 1)
        super().__init__("%s returned %d: %s" % (function, code, self.text))


def _check(library, function, code):
    if code != OK:
        raise ReaderError(function, code, library)


class ReaderInfo:
    """A reader as LSX_ListReaders describes it."""

    def __init__(self, record):
        self.id = record.id.decode("utf-8", errors="replace")
        self.model = record.model.decode("utf-8", errors="replace")
        self.form = _FORMS.get(record.form, str(record.form))
        self.via_proxy = bool(record.viaProxy)
        self.width, self.height, self.ppi = record.sensorWidth, record.sensorHeight, record.sensorPpi
        self.state = _STATES.get(record.state, str(record.state))
        self.frame_interval_ms = record.frameIntervalMs
        self.finger_query = bool(record.fingerQuery)

    def __repr__(self):
        return "ReaderInfo(%r, %s, %s, %dx%d@%d, %s)" % (self.id, self.form, self.model, self.width, self.height,
                                                       self.ppi, self.state)


class Frame:
    """One frame: `image` (360 x 256 NumPy array of uint8, row 0 at the top),
    its number and time on the reader, its quality (0 to 100, None when not
    judged) and feedback in words, whether a finger lay on the sensor, and
    for previews the frames dropped, for auto-capture why it returned."""

    def __init__(self, record, image, library):
        self.image = image
        self.number = record.number
        self.time_ms = record.timeMs
        self.quality = None if record.quality < 0 else record.quality
        self.feedback_flags = record.feedback
        self.feedback = [_text(library, "LSX_FeedbackText", bit, 0) for bit in _FEEDBACK_BITS if record.feedback & bit]
        self.foreground = record.foreground
        self.finger = {1: True, 0: False}.get(record.finger)
        self.dropped = record.dropped
        self.reason = _REASONS.get(record.reason)
        self.consecutive = record.consecutive
        self.judged = record.judged
        self.from_stream = bool(record.fromStream)

    def __repr__(self):
        return "Frame(number=%d, quality=%s, feedback=%s)" % (self.number, self.quality, self.feedback)


def _image(raw):
    import numpy

    return numpy.frombuffer(raw, dtype=numpy.uint8).reshape(IMAGE_HEIGHT, IMAGE_WIDTH).copy()


class Cancel(Closing):
    """A cancel handle: raise_() from any thread ends every call given it,
    until reset(). Free it with free() or a with block."""

    def __init__(self, library=None):
        self._library = _library(library)
        self._handle = ctypes.c_void_p()
        _check(self._library, "LSX_NewCancel", self._library.LSX_NewCancel(ctypes.byref(self._handle)))

    def raise_(self):
        _check(self._library, "LSX_RaiseCancel", self._library.LSX_RaiseCancel(self._handle))

    def reset(self):
        _check(self._library, "LSX_ResetCancel", self._library.LSX_ResetCancel(self._handle))

    def free(self):
        handle, self._handle = self._handle, ctypes.c_void_p()
        if handle:
            self._library.LSX_FreeCancel(handle)

    close = free


def _cancel_handle(cancel):
    return cancel._handle if cancel is not None else None


def readers(library=None, deadline_ms=10000, cancel=None):
    """Every reader present, in the order the library looks at them."""
    lib = _library(library)
    count = ctypes.c_int(0)
    _check(lib, "LSX_ListReaders", lib.LSX_ListReaders(None, 0, ctypes.byref(count), deadline_ms,
                                                         _cancel_handle(cancel)))
    records = (_ReaderInfoRecord * max(count.value, 1))()
    _check(lib, "LSX_ListReaders", lib.LSX_ListReaders(records, count.value, ctypes.byref(count), deadline_ms,
                                                         _cancel_handle(cancel)))
    return [ReaderInfo(records[i]) for i in range(min(count.value, len(records)))]


def open_reader(reader_id=None, library=None, deadline_ms=10000, cancel=None):
    """Opens the reader `reader_id` (None: the first free one): a Reader, to
    use in a with block."""
    return Reader(reader_id, library, deadline_ms, cancel)


class Reader(Closing):
    """One open reader, a session of its own. Close it with close() or at
    the end of a with block."""

    def __init__(self, reader_id=None, library=None, deadline_ms=10000, cancel=None):
        self._library = _library(library)
        self._handle = ctypes.c_void_p()
        self._callback = None
        code = self._library.LSX_OpenReader(None if reader_id is None else reader_id.encode("utf-8"),
                                            ctypes.byref(self._handle), deadline_ms, _cancel_handle(cancel))
        _check(self._library, "LSX_OpenReader", code)

    def close(self):
        handle, self._handle = self._handle, ctypes.c_void_p()
        if handle:
            self._library.LSX_CloseReader(handle)

    def _call(self, name, *arguments):
        code = getattr(self._library, "LSX_" + name)(self._handle, *arguments)
        _check(self._library, "LSX_" + name, code)

    @property
    def info(self):
        record = _ReaderInfoRecord()
        self._call("GetReaderInfo", ctypes.byref(record))
        return ReaderInfo(record)

    @property
    def serial(self):
        """The 64-byte information block."""
        buffer = ctypes.create_string_buffer(64)
        self._call("GetSerialBlock", buffer)
        return buffer.raw

    @property
    def description(self):
        buffer = ctypes.create_string_buffer(160)
        self._call("GetDescription", 1, buffer, len(buffer))
        return buffer.value.decode("utf-8", errors="replace")

    @property
    def brightness(self):
        value = ctypes.c_int()
        self._call("GetBrightness", ctypes.byref(value))
        return value.value

    @brightness.setter
    def brightness(self, value):
        self._call("SetBrightness", int(value))

    @property
    def contrast(self):
        value = ctypes.c_int()
        self._call("GetContrast", ctypes.byref(value))
        return value.value

    @contrast.setter
    def contrast(self, value):
        self._call("SetContrast", int(value))

    def beep(self, kind=1, deadline_ms=5000, cancel=None):
        self._call("Beep", int(kind), deadline_ms, _cancel_handle(cancel))

    def finger_present(self, deadline_ms=5000, cancel=None):
        """True or False; None when a HID device answers neither."""
        state = ctypes.c_int(-1)
        self._call("FingerPresent", deadline_ms, _cancel_handle(cancel), ctypes.byref(state))
        return {1: True, 0: False}.get(state.value)

    def capture(self, deadline_ms=10000, cancel=None):
        """One Frame (the stream's next one while a preview runs)."""
        buffer = ctypes.create_string_buffer(IMAGE_BYTES)
        record = _FrameInfoRecord()
        self._call("Capture", buffer, deadline_ms, _cancel_handle(cancel), ctypes.byref(record))
        return Frame(record, _image(buffer.raw), self._library)

    def auto_capture(self, min_quality=60, consecutive=3, deadline_ms=30000, cancel=None):
        """Waits for a finger and returns the best Frame once `consecutive`
        frames in a row reach `min_quality` (reason "quality"), or the best
        seen when the deadline comes (reason "deadline")."""
        buffer = ctypes.create_string_buffer(IMAGE_BYTES)
        record = _FrameInfoRecord()
        self._call("AutoCapture", int(min_quality), int(consecutive), deadline_ms, _cancel_handle(cancel), buffer,
                   ctypes.byref(record))
        return Frame(record, _image(buffer.raw), self._library)

    def preview(self, max_frames=None, frame_timeout_ms=10000):
        """The reader's preview stream as an iterator of Frames, as fast as
        the form delivers them; a frame comes within `frame_timeout_ms` or
        the iteration ends with ReaderError(LSX_ERR_TIMEOUT). At most one
        frame waits for the loop: the library drops and counts the others
        (Frame.dropped). Leaving the loop, or closing the iterator, stops
        the stream."""
        frames = queue.Queue(maxsize=1)
        stopping = threading.Event()

        def delivered(context, info, image):
            if stopping.is_set():
                return 1
            item = (_FrameInfoRecord.from_buffer_copy(info.contents), ctypes.string_at(image, IMAGE_BYTES))
            # The callback waits for the loop to take the frame before it, so
            # that frames pile up nowhere: the library drops them meanwhile.
            while not stopping.is_set():
                try:
                    frames.put(item, timeout=0.05)
                    return 0
                except queue.Full:
                    continue
            return 1

        callback = _PreviewCallback(delivered)
        self._callback = callback
        self._call("StartPreview", callback, None)
        taken = 0
        try:
            while max_frames is None or taken < max_frames:
                try:
                    record, raw = frames.get(timeout=frame_timeout_ms / 1000.0)
                except queue.Empty:
                    raise ReaderError("LSX_StartPreview", ERR_TIMEOUT, self._library) from None
                taken += 1
                yield Frame(record, _image(raw), self._library)
        finally:
            stopping.set()
            if self._handle:
                self._library.LSX_StopPreview(self._handle, 2000)
