"""The livescan fingerprint capture library from Python, through ctypes.

    import livescan

    with livescan.open() as device:
        print(device.description)
        image = device.capture()          # 360 x 256 NumPy array of uint8, row 0 at the top
        bmp = device.capture_bmp()        # the 93238 bytes of a BMP file
        device.brightness = 150
        device.beep()

The library is liblivescan.so.1 on Linux and livescan.dll on Windows, found
by the system's loader; open(library=PATH) or the variable LIVESCAN_LIBRARY
names another (the simulated-device build liblivescan-sim.so.1, say). A
function that fails raises LivescanError, with the library's code and its
text in English and in the library's own words.

A library has one session for the whole process. The first Device opens it
(LIVESCAN_Init); every further Device of the same library shares it (its
`shared` says so), and closing one leaves the others working: the session
ends (LIVESCAN_Close) with the last of them. A closed Device raises
DeviceClosedError at every use. Brightness and contrast take integers; the
library's range is 0 to 255, and a value outside it is taken as the nearer
end, as the library itself takes it.

The image library judges an image's quality (livescan.image; it loads
liblivescan-image.so.1 or livescan_image.dll):

        image, quality = device.capture_quality(min_quality=60, max_tries=5)
        print(quality.text)               # "quality 63: pressed lightly"
        livescan.measure_quality(image)   # any 2-D uint8 array at 500 ppi

Without a device, the simulated-device build serves a synthetic finger:

    LIVESCAN_LIBRARY=liblivescan-sim.so.1 python3 -c 'import livescan; print(livescan.open().capture().shape)'

(liblivescan-sim.so.1 comes with liblivescan-dev or cmake --install;
LIVESCAN_SIM takes the capture tool's simulation options, such as
"--sensor 400x302 --transport hid").
"""

import ctypes
import operator
import os
import sys
import threading

from .image import FLAGS, ImageError, Quality, measure_quality

__all__ = ["open", "Device", "LivescanError", "DeviceClosedError", "IMAGE_WIDTH", "IMAGE_HEIGHT", "BMP_BYTES",
           "measure_quality", "Quality", "ImageError", "FLAGS"]

IMAGE_WIDTH = 256
IMAGE_HEIGHT = 360
IMAGE_BYTES = IMAGE_WIDTH * IMAGE_HEIGHT
BMP_BYTES = 93238
SERIAL_BYTES = 64
DESC_BYTES = 77
SUCCESS = 1
NO_DEVICE = -4
NOT_INITIALISED = -5
# The range the library takes brightness and contrast in.
SETTING_LOWEST = 0
SETTING_HIGHEST = 255

# The codes of the interface, in English; LIVESCAN_GetErrorInfo gives the
# library's own text.
ENGLISH = {
    1: "success",
    -1: "bad argument",
    -2: "out of memory",
    -3: "not implemented",
    -4: "no device, or the device was lost",
    -5: "the device is not initialised",
    -6: "no text for this error number",
    -9: "other error",
}


class LivescanError(Exception):
    """A LIVESCAN_ function that did not succeed: `code` is its result,
    `text` the English text for it, `library_text` the library's own."""

    def __init__(self, function, code, library_text, hint=None):
        self.function = function
        self.code = code
        self.text = ENGLISH.get(code, "reserved for the system" if -100 <= code <= -10 else "unknown result")
        self.library_text = library_text
        self.hint = hint
        message = "%s returned %d: %s (%s)" % (function, code, self.text, library_text)
        super().__init__(message + ("; " + hint if hint else ""))


class DeviceClosedError(LivescanError):
    """A Device used after its close(): the call is not made. `code` is -5,
    the library's code for a device not initialised."""

    def __init__(self, function, library_text):
        super().__init__(function, NOT_INITIALISED, library_text)
        self.args = ("%s not called: this Device is closed" % function,)


def _setting(name, value):
    """`value` as the library takes it: an integer, held to its range."""
    if isinstance(value, bool):
        raise TypeError("%s must be an integer from %d to %d, not a bool" % (name, SETTING_LOWEST, SETTING_HIGHEST))
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(
            "%s must be an integer from %d to %d, not %s" % (name, SETTING_LOWEST, SETTING_HIGHEST, type(value).__name__)
        ) from None
    return min(max(number, SETTING_LOWEST), SETTING_HIGHEST)


class _Session:
    """The one session of a loaded library, and the Devices that use it."""

    def __init__(self, library):
        self.library = library
        self.users = 0


# Loaded libraries by the system's handle: the same library named by two
# paths is one library, with one session.
_sessions = {}
_sessions_guard = threading.Lock()


def _default_library():
    return "livescan.dll" if sys.platform == "win32" else "liblivescan.so.1"


def _simulated(path):
    """True for the simulated-device builds: liblivescan-sim.so.1, or a
    livescan.dll in a folder named sim (the kit's sim/x86, sim/x64)."""
    name = os.path.basename(path)
    folders = os.path.normpath(os.path.dirname(path)).replace("\\", "/").split("/")
    return name.startswith("liblivescan-sim") or "sim" in folders


def _no_device_hint():
    if sys.platform == "win32":
        return ("without hardware, the simulated-device DLL gives a simulated one: "
                "livescan.open(r\"<kit>\\sim\\x64\\livescan.dll\") (sim\\x86 for 32-bit Python), "
                "or LIVESCAN_LIBRARY naming it")
    return ("without hardware, the simulated-device build gives a simulated one: "
            "LIVESCAN_LIBRARY=liblivescan-sim.so.1 (package liblivescan-dev), or "
            "livescan.open(\"liblivescan-sim.so.1\")")


def _load(path):
    # stdcall on 32-bit Windows; WinDLL is the plain convention elsewhere on Windows.
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
    library = loader(path)
    signatures = {
        "Init": [],
        "Close": [],
        "SetBright": [ctypes.c_int, ctypes.c_int],
        "SetContrast": [ctypes.c_int, ctypes.c_int],
        "GetBright": [ctypes.c_int, ctypes.POINTER(ctypes.c_int)],
        "GetContrast": [ctypes.c_int, ctypes.POINTER(ctypes.c_int)],
        "GetFPRawData": [ctypes.c_int, ctypes.c_char_p],
        "GetFPBmpData": [ctypes.c_int, ctypes.c_char_p],
        "GetDesc": [ctypes.c_char_p],
        "GetErrorInfo": [ctypes.c_int, ctypes.c_char_p],
        "GetDeviceSerialNumber": [ctypes.c_int, ctypes.c_char_p],
        "SetBeep": [ctypes.c_int, ctypes.c_int],
        "CheckFinger": [ctypes.c_int, ctypes.POINTER(ctypes.c_int)],
        "GetVersion": [],
    }
    for name, arguments in signatures.items():
        function = getattr(library, "LIVESCAN_" + name)
        function.argtypes = arguments
        function.restype = ctypes.c_int
    return library


def _utf16(raw):
    """UTF-16LE text up to its terminator."""
    end = 0
    while end + 1 < len(raw) and (raw[end] or raw[end + 1]):
        end += 2
    return raw[:end].decode("utf-16-le", errors="replace")


class Device:
    """A user of the library's session: the first Device opens it
    (LIVESCAN_Init answered with success), the last to close() (or the end
    of a with block) ends it with LIVESCAN_Close."""

    def __init__(self, library=None):
        path = library or os.environ.get("LIVESCAN_LIBRARY") or _default_library()
        loaded = _load(path)
        self._session = None
        with _sessions_guard:
            session = _sessions.get(loaded._handle)
            if session is None:
                session = _Session(loaded)
                code = loaded.LIVESCAN_Init()
                if code == NO_DEVICE and not _simulated(path):
                    raise LivescanError("LIVESCAN_Init", code, _text(loaded, code), _no_device_hint())
                if code != SUCCESS:
                    raise LivescanError("LIVESCAN_Init", code, _text(loaded, code))
                _sessions[loaded._handle] = session
            session.users += 1
            self._session = session
        self._library = session.library

    # --- the session ---
    def close(self):
        """Leaves the session; the last Device to leave ends it. A closed
        Device may be closed again; any other use raises DeviceClosedError."""
        with _sessions_guard:
            session, self._session = self._session, None
            if session is None:
                return
            session.users -= 1
            if session.users > 0:
                return
            del _sessions[session.library._handle]
        session.library.LIVESCAN_Close()

    @property
    def closed(self):
        return self._session is None

    @property
    def shared(self):
        """True while another open Device uses the same session."""
        session = self._session
        if session is None:
            raise DeviceClosedError("shared", _text(self._library, NOT_INITIALISED))
        return session.users > 1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _call(self, name, *arguments):
        """Calls LIVESCAN_<name>, or raises DeviceClosedError when closed."""
        if self._session is None:
            raise DeviceClosedError("LIVESCAN_" + name, _text(self._library, NOT_INITIALISED))
        return getattr(self._library, "LIVESCAN_" + name)(*arguments)

    # --- images ---
    def capture(self):
        """One image as a 360 x 256 NumPy array of uint8, row 0 at the top."""
        import numpy

        buffer = ctypes.create_string_buffer(IMAGE_BYTES)
        self._check("LIVESCAN_GetFPRawData", self._call("GetFPRawData", 0, buffer))
        return numpy.frombuffer(buffer.raw, dtype=numpy.uint8).reshape(IMAGE_HEIGHT, IMAGE_WIDTH).copy()

    def capture_quality(self, min_quality=None, max_tries=5, image_library=None):
        """One image and its Quality (livescan.measure_quality). With
        min_quality, captures again, up to max_tries times, until the score
        reaches it, and returns the best try (whose score may fall short:
        check quality.score)."""
        best = None
        for _ in range(max(1, int(max_tries)) if min_quality is not None else 1):
            image = self.capture()
            quality = measure_quality(image, library=image_library)
            if best is None or quality.score > best[1].score:
                best = (image, quality)
            if min_quality is None or quality.score >= min_quality:
                break
        return best

    def capture_bmp(self):
        """One image as the bytes of a BMP file (8 bits a pixel, grey)."""
        buffer = ctypes.create_string_buffer(BMP_BYTES)
        self._check("LIVESCAN_GetFPBmpData", self._call("GetFPBmpData", 0, buffer))
        return buffer.raw

    # --- settings ---
    @property
    def brightness(self):
        value = ctypes.c_int(0)
        self._check("LIVESCAN_GetBright", self._call("GetBright", 0, ctypes.byref(value)))
        return value.value

    @brightness.setter
    def brightness(self, value):
        """An integer; outside 0 to 255, the nearer end."""
        self._check("LIVESCAN_SetBright", self._call("SetBright", 0, _setting("brightness", value)))

    @property
    def contrast(self):
        value = ctypes.c_int(0)
        self._check("LIVESCAN_GetContrast", self._call("GetContrast", 0, ctypes.byref(value)))
        return value.value

    @contrast.setter
    def contrast(self, value):
        """An integer; outside 0 to 255, the nearer end."""
        self._check("LIVESCAN_SetContrast", self._call("SetContrast", 0, _setting("contrast", value)))

    # --- the device ---
    def beep(self, kind=1):
        """Sounds the beeper (kind 0, 1 or 2)."""
        self._check("LIVESCAN_SetBeep", self._call("SetBeep", 0, int(kind)))

    def finger_present(self):
        """True or False as the device tells; None from a device that
        cannot tell (the mass-storage form)."""
        unset = -12345
        state = ctypes.c_int(unset)
        self._check("LIVESCAN_CheckFinger", self._call("CheckFinger", 0, ctypes.byref(state)))
        return None if state.value == unset else state.value == 1

    @property
    def description(self):
        """The description text (LIVESCAN_GetDesc: a marker byte, then UTF-16LE)."""
        buffer = ctypes.create_string_buffer(DESC_BYTES + 3)
        self._check("LIVESCAN_GetDesc", self._call("GetDesc", buffer))
        return _utf16(buffer.raw[1:])

    @property
    def serial(self):
        """The device's 64-byte information block."""
        buffer = ctypes.create_string_buffer(SERIAL_BYTES)
        self._check("LIVESCAN_GetDeviceSerialNumber", self._call("GetDeviceSerialNumber", 0, buffer))
        return buffer.raw

    @property
    def version(self):
        return self._call("GetVersion")

    def error_text(self, code):
        """The library's own text for a result code."""
        self._call("GetVersion")  # raises when closed
        return _text(self._library, operator.index(code))

    def _check(self, function, code):
        if code != SUCCESS:
            raise LivescanError(function, code, _text(self._library, code))
        return code


def _text(library, code):
    """The library's own text for a result code."""
    buffer = ctypes.create_string_buffer(128)
    library.LIVESCAN_GetErrorInfo(code, buffer)
    return _utf16(buffer.raw)


def open(library=None):
    """Opens the device, or joins the session already open: a Device, to
    use in a with block."""
    return Device(library)
