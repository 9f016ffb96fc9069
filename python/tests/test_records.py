"""The records module against liblivescan-image.so.1 (LIVESCAN_IMAGE_LIBRARY):
encoded bytes back into the same arrays, records' fields back as written,
refusals with the library's reason."""

import io
import os
import sys
import unittest

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from livescan import records  # noqa: E402


def ridges(width=256, height=360, seed=1):
    y, x = numpy.mgrid[0:height, 0:width]
    rng = numpy.random.default_rng(seed)
    image = 128 + 90 * numpy.sin(numpy.hypot(x - width / 2, (y - height / 2) * 0.8) * 2 * numpy.pi / 9)
    return numpy.clip(image + rng.normal(0, 8, image.shape), 0, 255).astype(numpy.uint8)


class Codecs(unittest.TestCase):
    def test_lossless_forms_give_back_every_pixel_and_the_resolution(self):
        image = ridges()
        for data, form, ppi in [(records.encode_png(image), "png", 500), (records.encode_jpeg2000(image), "jp2", 500),
                                (records.encode_jpeg2000(image, codestream=True), "j2k", 0)]:
            back, got_ppi, got_form = records.decode(data)
            self.assertEqual(got_form, form)
            self.assertEqual(got_ppi, ppi)
            numpy.testing.assert_array_equal(back, image)

    def test_pillow_reads_the_png_at_500_dpi(self):
        try:
            from PIL import Image
        except ImportError:
            self.skipTest("Pillow is not installed")
        image = ridges()
        png = Image.open(io.BytesIO(records.encode_png(image)))
        self.assertEqual(png.mode, "L")
        self.assertAlmostEqual(png.info["dpi"][0], 500, delta=0.01)
        numpy.testing.assert_array_equal(numpy.asarray(png), image)

    def test_wsq_at_its_rate(self):
        image = ridges()
        data = records.encode_wsq(image, bitrate=2.25)
        self.assertAlmostEqual(len(data) * 8 / image.size, 2.25, delta=0.225)
        back, ppi, form = records.decode(data)
        self.assertEqual((form, ppi, back.shape), ("wsq", 500, image.shape))
        error = numpy.mean((back.astype(float) - image) ** 2)
        self.assertGreater(10 * numpy.log10(255 ** 2 / error), 30)

    def test_a_refusal_carries_the_reason(self):
        with self.assertRaises(records.RecordsError) as caught:
            records.decode(b"\xff\xa0\xff\xb7 not a WSQ file")
        self.assertIn("bad marker 0xFFB7", caught.exception.reason)


class Records(unittest.TestCase):
    def test_an_iso_record_of_each_edition(self):
        a, b = ridges(seed=1), ridges(200, 300, seed=2)
        views = [records.View(a, position=2, quality=81, captured=(2027, 1, 4, 9, 30, 0, 250), device_vendor=0x5A3C),
                 records.View(b, position=7)]
        for edition in (2005, 2011):
            header, back = records.read_iso_record(records.write_iso_record(views, edition=edition, compression="png"))
            self.assertEqual(header["edition"], edition)
            self.assertEqual(header["compression"], "png")
            self.assertEqual([v.position for v in back], [2, 7])
            self.assertEqual([v.quality for v in back], [81, records.QUALITY_NONE])
            numpy.testing.assert_array_equal(back[1].image, b)
            if edition == 2011:
                self.assertEqual(back[0].captured, (2027, 1, 4, 9, 30, 0, 250))
                self.assertEqual(back[0].device_vendor, 0x5A3C)

    def test_a_nist_transaction(self):
        view = records.View(ridges(), position=3, quality=70, captured=(2027, 1, 4, 0, 0, 0, 0))
        data = records.write_nist_transaction([view], originating_agency="ORI001", control_number="TCN42",
                                              compression="jp2")
        header, back = records.read_nist_transaction(data)
        self.assertEqual(header["originatingAgency"], "ORI001")
        self.assertEqual(header["controlNumber"], "TCN42")
        self.assertEqual(header["date"], "20270104")
        self.assertEqual(back[0].quality, 70)
        numpy.testing.assert_array_equal(back[0].image, view.image)

    def test_a_malformed_record_is_refused_with_the_reason(self):
        data = bytearray(records.write_iso_record([ridges(64, 64)], edition=2011, compression="raw"))
        data[13] = 2  # two representations said, one there
        with self.assertRaises(records.RecordsError) as caught:
            records.read_iso_record(bytes(data))
        self.assertIn("says 2 representations", caught.exception.reason)


if __name__ == "__main__":
    unittest.main()
