"""The Python module against the simulated-device build and, on a umockdev
test bed, against the real library.

    LIVESCAN_SIM_LIBRARY   liblivescan-sim.so.1; LIVESCAN_SIM its device
    LIVESCAN_REAL_LIBRARY  liblivescan.so.1
Run one class: python3 -m unittest test_livescan.SimulatedHidDevice
"""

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

    def test_variable_names_the_library(self):
        os.environ["LIVESCAN_LIBRARY"] = self.library
        try:
            with livescan.open() as device:
                self.assertEqual(device.serial[10:13], b"SIM")
        finally:
            del os.environ["LIVESCAN_LIBRARY"]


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
