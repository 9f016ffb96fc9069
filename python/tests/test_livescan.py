"""The Python module against the simulated-device build and, on a umockdev
test bed, against the real library.

    LIVESCAN_SIM_LIBRARY   liblivescan-sim.so.1; LIVESCAN_SIM its device
    LIVESCAN_REAL_LIBRARY  liblivescan.so.1
Run one class: python3 -m unittest test_livescan.SimulatedHidDevice
"""

import ctypes
import gc
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import numpy  # noqa: E402

import livescan  # noqa: E402


def bmp_pixels(bmp):
    """The image a BMP file holds, row 0 at the top."""
    offset = struct.unpack_from("<I", bmp, 10)[0]
    width, height = struct.unpack_from("<ii", bmp, 18)
    rows = numpy.frombuffer(bmp[offset:offset + width * height], dtype=numpy.uint8).reshape(height, width)
    return rows[::-1]


class SimulatedHidDevice(unittest.TestCase):
    """LIVESCAN_SIM: a HID device (the finger query answers)."""

    def setUp(self):
        self.library = os.environ["LIVESCAN_SIM_LIBRARY"]

    def test_capture_is_an_image_and_matches_the_bmp(self):
        with livescan.open(self.library) as device:
            image = device.capture()
            bmp = device.capture_bmp()
        self.assertEqual(image.shape, (360, 256))
        self.assertEqual(image.dtype, numpy.uint8)
        self.assertGreater(int(image.max()) - int(image.min()), 100, "a finger, not a blank")
        self.assertEqual(len(bmp), livescan.BMP_BYTES)
        self.assertEqual(bmp[:2], b"BM")
        # The raw form goes through the raw-data tone map; the BMP does not.
        # Both show the same finger: their pixels rise and fall together.
        self.assertGreater(numpy.corrcoef(image.ravel(), bmp_pixels(bmp).ravel())[0, 1], 0.9)

    def test_settings_device_and_texts(self):
        with livescan.open(self.library) as device:
            self.assertEqual((device.brightness, device.contrast), (128, 128))
            device.brightness = 150
            device.contrast = 90
            self.assertEqual((device.brightness, device.contrast), (150, 90))
            self.assertIs(device.finger_present(), True)
            device.beep(2)
            self.assertEqual(device.serial[10:13], b"SIM")
            self.assertEqual(len(device.serial), 64)
            self.assertIn("SIM", device.description)
            self.assertEqual(device.version, 4002)

    def test_errors_carry_the_code_and_both_texts(self):
        with livescan.open(self.library) as device:
            with self.assertRaises(livescan.LivescanError) as raised:
                device.beep(3)
        error = raised.exception
        self.assertEqual(error.code, -1)
        self.assertEqual(error.function, "LIVESCAN_SetBeep")
        self.assertEqual(error.text, "bad argument")
        self.assertTrue(error.library_text.startswith("-1:"), error.library_text)
        self.assertIn("-1", str(error))

    def test_settings_are_held_to_the_librarys_range_or_refused(self):
        with livescan.open(self.library) as device:
            for given, taken in [(2**31, 255), (2**32 + 5, 255), (256, 255), (255, 255), (0, 0), (-1, 0),
                                 (-(2**40), 0), (150, 150), (numpy.int64(42), 42), (numpy.uint8(7), 7)]:
                device.brightness = given
                device.contrast = given
                self.assertEqual((device.brightness, device.contrast), (taken, taken), given)
            for wrong in [1.5, 150.0, "150", None, True, numpy.float32(3)]:
                with self.assertRaises(TypeError) as raised:
                    device.brightness = wrong
                self.assertIn("integer from 0 to 255", str(raised.exception))
                with self.assertRaises(TypeError):
                    device.contrast = wrong
            self.assertEqual((device.brightness, device.contrast), (7, 7), "a refused value changes nothing")

    def _library_capture(self):
        """A capture straight through the library, beside the module."""
        library = ctypes.CDLL(self.library)
        library.LIVESCAN_GetFPBmpData.argtypes = [ctypes.c_int, ctypes.c_char_p]
        return library.LIVESCAN_GetFPBmpData(0, ctypes.create_string_buffer(livescan.BMP_BYTES))

    def test_devices_share_the_one_session_until_the_last_is_closed(self):
        first = livescan.open(self.library)
        self.assertFalse(first.shared)
        second = livescan.open(self.library)
        self.assertTrue(first.shared)
        self.assertTrue(second.shared)
        first.close()
        self.assertTrue(first.closed)
        self.assertFalse(second.shared)
        self.assertEqual(second.capture().shape, (360, 256), "closing one leaves the other working")
        self.assertIs(second.finger_present(), True)
        # One dropped without close() leaves the session to the others too.
        third = livescan.open(self.library)
        del third
        gc.collect()
        self.assertEqual(len(second.capture_bmp()), livescan.BMP_BYTES)
        self.assertEqual(self._library_capture(), 1)
        second.close()
        self.assertEqual(self._library_capture(), -4, "the last close ended the session")
        with livescan.open(self.library) as again:
            self.assertFalse(again.shared)
            self.assertEqual(again.capture().shape, (360, 256))

    def test_every_use_of_a_closed_device_raises(self):
        device = livescan.open(self.library)
        other = livescan.open(self.library)
        device.close()
        device.close()  # closed again: nothing happens
        uses = {
            "capture": lambda: device.capture(),
            "capture_bmp": lambda: device.capture_bmp(),
            "brightness": lambda: device.brightness,
            "set brightness": lambda: setattr(device, "brightness", 10),
            "contrast": lambda: device.contrast,
            "set contrast": lambda: setattr(device, "contrast", 10),
            "beep": lambda: device.beep(),
            "finger_present": lambda: device.finger_present(),
            "description": lambda: device.description,
            "serial": lambda: device.serial,
            "version": lambda: device.version,
            "error_text": lambda: device.error_text(-4),
            "shared": lambda: device.shared,
        }
        for name, use in uses.items():
            with self.assertRaises(livescan.DeviceClosedError, msg=name) as raised:
                use()
            self.assertIsInstance(raised.exception, livescan.LivescanError)
            self.assertEqual(raised.exception.code, -5, name)
            self.assertIn("this Device is closed", str(raised.exception))
        self.assertEqual(other.brightness, 128, "the other's session saw nothing of it")
        other.close()

    def test_variable_names_the_library(self):
        os.environ["LIVESCAN_LIBRARY"] = self.library
        try:
            with livescan.open() as device:
                self.assertEqual(device.serial[10:13], b"SIM")
        finally:
            del os.environ["LIVESCAN_LIBRARY"]


class ImageQuality(unittest.TestCase):
    """The image library's quality measure (LIVESCAN_IMAGE_LIBRARY) on the
    simulated-device build's captures and on images without a finger."""

    def setUp(self):
        self.image_library = os.environ["LIVESCAN_IMAGE_LIBRARY"]

    def test_a_capture_and_its_quality(self):
        with livescan.open(os.environ["LIVESCAN_SIM_LIBRARY"]) as device:
            image, quality = device.capture_quality(image_library=self.image_library)
        self.assertEqual(image.shape, (360, 256))
        self.assertTrue(0 <= quality.score <= 100)
        self.assertGreater(quality.score, 50, quality.text)
        self.assertTrue(quality.text.startswith("quality %d" % quality.score), quality.text)
        self.assertEqual(quality.map.shape, (23, 16))
        self.assertLessEqual(int(quality.map.max()), 100)
        self.assertGreater(quality.foreground_pixels, 20000)
        self.assertLessEqual(quality.usable_minutiae, quality.minutiae)
        self.assertEqual(set(quality.values), {"no_finger", "placement", "dryness", "wetness", "lightness",
                                               "motion", "edge_share"})
        again = livescan.measure_quality(image, library=self.image_library)
        self.assertEqual((again.score, again.flags), (quality.score, quality.flags))
        numpy.testing.assert_array_equal(again.map, quality.map)

    def test_retries_until_the_score_is_reached_or_keep_the_best(self):
        with livescan.open(os.environ["LIVESCAN_SIM_LIBRARY"]) as device:
            _, reached = device.capture_quality(min_quality=1, max_tries=3, image_library=self.image_library)
            _, best = device.capture_quality(min_quality=101, max_tries=3, image_library=self.image_library)
        self.assertGreaterEqual(reached.score, 1)
        self.assertLess(best.score, 101)

    def test_no_finger_and_images_it_cannot_judge(self):
        blank = numpy.full((360, 256), 238, dtype=numpy.uint8)
        quality = livescan.measure_quality(blank, library=self.image_library)
        self.assertEqual(quality.score, 0)
        self.assertEqual(quality.feedback, ["no finger or contrast too low"])
        self.assertEqual(quality.text, "quality 0: no finger or contrast too low")
        raw = livescan.measure_quality((bytes(64 * 64), 64, 64), library=self.image_library)
        self.assertEqual(raw.map.shape, (4, 4))
        with self.assertRaises(livescan.ImageError) as raised:
            livescan.measure_quality(blank, ppi=363, library=self.image_library)
        self.assertEqual(raised.exception.status, -3)
        self.assertIn("500 ppi", raised.exception.detail)
        with self.assertRaises(livescan.ImageError):
            livescan.measure_quality(numpy.zeros((8, 8), dtype=numpy.uint8), library=self.image_library)
        with self.assertRaises(ValueError):
            livescan.measure_quality(numpy.zeros((40, 40), dtype=numpy.uint16), library=self.image_library)


class RealDeviceOnTestBed(unittest.TestCase):
    """The real library on the test bed's HID device (seed 2, impression 1),
    the simulated-device build beside it with the same finger."""

    def test_same_image_as_the_simulated_build(self):
        with livescan.open(os.environ["LIVESCAN_REAL_LIBRARY"]) as device:
            real = device.capture()
            real_bmp = device.capture_bmp()
            self.assertIs(device.finger_present(), True)
            self.assertNotEqual(device.serial[10:13], b"SIM")
        with livescan.open(os.environ["LIVESCAN_SIM_LIBRARY"]) as simulated:
            expected = simulated.capture()
            expected_bmp = simulated.capture_bmp()
        numpy.testing.assert_array_equal(real, expected)
        self.assertEqual(real_bmp, expected_bmp)


class NoDevice(unittest.TestCase):
    def test_open_without_a_device_raises(self):
        with self.assertRaises(livescan.LivescanError) as raised:
            livescan.open(os.environ["LIVESCAN_REAL_LIBRARY"])
        error = raised.exception
        self.assertEqual((error.function, error.code), ("LIVESCAN_Init", -4))
        self.assertEqual(error.text, "no device, or the device was lost")
        self.assertIn("检测不到设备", error.library_text)
        # The message says how to get a simulated device.
        self.assertIn("LIVESCAN_LIBRARY=liblivescan-sim.so.1", str(error))

    def test_the_simulated_build_without_a_device_gives_no_such_hint(self):
        # A configuration the simulated build cannot serve plugs in no device.
        before = os.environ.get("LIVESCAN_SIM")
        os.environ["LIVESCAN_SIM"] = "--count 3"
        try:
            with self.assertRaises(livescan.LivescanError) as raised:
                livescan.open(os.environ["LIVESCAN_SIM_LIBRARY"])
        finally:
            if before is None:
                del os.environ["LIVESCAN_SIM"]
            else:
                os.environ["LIVESCAN_SIM"] = before
        self.assertEqual(raised.exception.code, -4)
        self.assertIsNone(raised.exception.hint)


if __name__ == "__main__":
    unittest.main()
