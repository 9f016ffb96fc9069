"""The Python module's readers (the extended interface) against the
simulated-device build, with two devices: a mass-storage one whose finger
lands and settles, and a HID one.

    LIVESCAN_SIM_LIBRARY   liblivescan-sim.so.1
    LIVESCAN_SIM           "--seed 2 --press-at 300 --settle 300 --device --seed 3 --transport hid"
Run: python3 -m unittest -v test_readers
"""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import livescan  # noqa: E402

STORAGE = "SIM0002DEMO/0002"
HID = "SIM0003DEMO/0003"


class Readers(unittest.TestCase):
    def setUp(self):
        self.library = os.environ["LIVESCAN_SIM_LIBRARY"]

    def test_both_readers_are_listed_with_their_forms(self):
        infos = livescan.readers(self.library)
        self.assertEqual([(i.id, i.form) for i in infos], [(STORAGE, "storage"), (HID, "hid")])
        self.assertEqual((infos[0].width, infos[0].height, infos[0].ppi), (256, 360, 500))
        self.assertEqual(infos[0].state, "free")
        self.assertEqual(infos[1].frame_interval_ms, 1442)
        self.assertTrue(infos[1].finger_query)

    def test_a_reader_is_a_context_manager_and_a_session_of_its_own(self):
        with livescan.open_reader(STORAGE, self.library) as reader:
            self.assertEqual(reader.info.state, "open")
            reader.brightness = 300
            self.assertEqual(reader.brightness, 255)
            self.assertEqual(reader.serial[10:17], b"SIM0002")
            self.assertIn("SIM0002DEMO", reader.description)
            with self.assertRaises(livescan.ReaderError) as held:
                livescan.open_reader(STORAGE, self.library)
            self.assertEqual(held.exception.code, -4)
            self.assertEqual(livescan.readers(self.library)[0].state, "open")
        self.assertEqual(livescan.readers(self.library)[0].state, "free")

    def test_an_unknown_reader_is_refused_with_both_texts(self):
        with self.assertRaises(livescan.ReaderError) as refused:
            livescan.open_reader("nobody", self.library)
        self.assertEqual(refused.exception.code, -3)
        self.assertIn("no such reader", refused.exception.text)
        self.assertIn("采集器", refused.exception.own_text)

    def test_preview_frames_come_in_order_with_their_quality(self):
        with livescan.open_reader(STORAGE, self.library) as reader:
            time.sleep(0.7)  # the press has landed and settled
            frames = list(reader.preview(max_frames=6))
            self.assertEqual(len(frames), 6)
            numbers = [f.number for f in frames]
            self.assertEqual(numbers, sorted(numbers))
            self.assertEqual(frames[-1].image.shape, (360, 256))
            self.assertTrue(all(f.quality is not None for f in frames))
            self.assertTrue(frames[-1].finger)
            # The stream stopped with the loop: a capture reads the device itself.
            self.assertFalse(reader.capture().from_stream)

    def test_auto_capture_takes_a_frame_once_the_score_holds(self):
        with livescan.open_reader(STORAGE, self.library) as reader:
            frame = reader.auto_capture(min_quality=40, consecutive=2, deadline_ms=10000)
            self.assertIn(frame.reason, ("quality", "deadline"))
            self.assertEqual(frame.reason, "quality")
            self.assertGreaterEqual(frame.quality, 40)

    def test_a_cancel_ends_a_call_from_another_thread(self):
        with livescan.open_reader(HID, self.library) as reader, livescan.Cancel(self.library) as cancel:
            self.assertIs(reader.finger_present(), True)
            threading.Timer(0.2, cancel.raise_).start()
            started = time.monotonic()
            with self.assertRaises(livescan.ReaderError) as cancelled:
                reader.capture(deadline_ms=20000, cancel=cancel)  # a HID frame takes 1.44 s of bus
            self.assertEqual(cancelled.exception.code, -7)
            self.assertLess(time.monotonic() - started, 1.0)
            cancel.reset()
            self.assertEqual(reader.capture(cancel=cancel).image.shape, (360, 256))


if __name__ == "__main__":
    unittest.main()
