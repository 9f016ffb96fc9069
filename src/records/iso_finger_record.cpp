#include "records/iso_finger_record.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "records/byte_stream.h"

namespace livescan::records {

namespace {

constexpr std::size_t kHeader2005 = 32, kViewHeader2005 = 14;
constexpr std::size_t kHeader2011 = 16, kRepresentationFixed = 41;
constexpr int kScaleUnitsPpi = 1;

// The compression codes of each edition.
int CompressionCode(int edition, Compression c) {
    switch (c) {
    case Compression::Raw: return 0;
    case Compression::Wsq: return 2;
    case Compression::Jpeg2000: return edition == 2005 ? 4 : 5;
    case Compression::Jpeg2000Lossy: return 4;
    case Compression::Png: return edition == 2005 ? 5 : 6;
    }
    return -1;
}

bool CompressionOfCode(int edition, int code, Compression& c) {
    switch (code) {
    case 0: c = Compression::Raw; return true;
    case 2: c = Compression::Wsq; return true;
    case 4: c = edition == 2005 ? Compression::Jpeg2000 : Compression::Jpeg2000Lossy; return true;
    case 5: c = edition == 2005 ? Compression::Png : Compression::Jpeg2000; return true;
    case 6:
        if (edition == 2005) return false;
        c = Compression::Png;
        return true;
    }
    return false;
}

const char* CompressionName(int code) {
    switch (code) {
    case 1: return "bit-packed";
    case 3: return "JPEG";
    }
    return "unknown";
}

// View numbers counted per finger position, 1-based, where the caller gave none.
std::vector<int> NumberViews(const std::vector<ViewIn>& views, std::vector<int>& perPosition) {
    std::vector<int> numbers(views.size());
    int seen[256] = {};
    for (std::size_t i = 0; i < views.size(); ++i) ++perPosition[views[i].fields.position];
    for (std::size_t i = 0; i < views.size(); ++i) {
        const int p = views[i].fields.position;
        ++seen[p];
        numbers[i] = views[i].fields.viewNumber != 0 ? views[i].fields.viewNumber : seen[p];
    }
    return numbers;
}

void WriteTime(ByteWriter& w, const CaptureTime& t) {
    if (t.year == 0) {
        for (int i = 0; i < 9; ++i) w.U8(0xFF);
        return;
    }
    w.U16(static_cast<unsigned>(t.year));
    w.U8(static_cast<unsigned>(t.month));
    w.U8(static_cast<unsigned>(t.day));
    w.U8(static_cast<unsigned>(t.hour));
    w.U8(static_cast<unsigned>(t.minute));
    w.U8(static_cast<unsigned>(t.second));
    w.U16(static_cast<unsigned>(t.millisecond));
}

CaptureTime ReadTime(ByteReader& r) {
    CaptureTime t;
    t.year = static_cast<int>(r.U16());
    t.month = static_cast<int>(r.U8());
    t.day = static_cast<int>(r.U8());
    t.hour = static_cast<int>(r.U8());
    t.minute = static_cast<int>(r.U8());
    t.second = static_cast<int>(r.U8());
    t.millisecond = static_cast<int>(r.U16());
    if (t.year == 0xFFFF) t = CaptureTime{};
    return t;
}

Status Malformed(const char* format, std::size_t a = 0, std::size_t b = 0, std::size_t c = 0) {
    return Fail(Status::Malformed, format, a, b, c);
}

}  // namespace

bool LooksLikeIsoRecord(const std::uint8_t* data, std::size_t size) {
    return size >= 8 && std::memcmp(data, "FIR\0", 4) == 0;
}

Status WriteIsoRecord(const IsoRecordHeader& header, const std::vector<ViewIn>& views, std::vector<std::uint8_t>& out) {
    out.clear();
    if (header.edition != 2005 && header.edition != 2011)
        return Fail(Status::Argument, "edition %d: 2005 or 2011", header.edition);
    if (CompressionCode(header.edition, header.compression) < 0)
        return Fail(Status::Argument, "compression %d is not one of the records'",
                    static_cast<int>(header.compression));
    if (views.empty() || views.size() > 255) return Fail(Status::Argument, "%zu views: 1 to 255", views.size());
    if (header.captureDeviceId < 0 || header.captureDeviceId > 0xFFFF || header.acquisitionLevel < 0 ||
        header.acquisitionLevel > 0xFFFF)
        return Fail(Status::Argument, "a capture device ID or acquisition level out of range");
    const int ppi = views[0].image.ppi;
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (Status s = CheckFields(views[i].fields, static_cast<int>(i + 1)); s != Status::Ok) return s;
        if (Status s = CheckView(views[i].image); s != Status::Ok) return s;
        if (views[i].image.ppi <= 0 || views[i].image.ppi > 0xFFFF)
            return Fail(Status::Argument, "view %zu: a resolution of %d ppi", i + 1, views[i].image.ppi);
        if (header.edition == 2005 && views[i].image.ppi != ppi)
            return Fail(Status::Argument, "view %zu is at %d ppi, view 1 at %d: a 2005 record has one resolution",
                        i + 1, views[i].image.ppi, ppi);
    }
    std::vector<std::vector<std::uint8_t>> data(views.size());
    for (std::size_t i = 0; i < views.size(); ++i)
        if (Status s = EncodeImageData(views[i].image, header.compression, header.rate, data[i]); s != Status::Ok)
            return s;
    std::vector<int> perPosition(256);
    const std::vector<int> numbers = NumberViews(views, perPosition);
    const int code = CompressionCode(header.edition, header.compression);

    ByteWriter w;
    w.Bytes(reinterpret_cast<const std::uint8_t*>("FIR\0"), 4);
    if (header.edition == 2005) {
        w.Bytes(reinterpret_cast<const std::uint8_t*>("010\0"), 4);
        std::uint64_t total = kHeader2005;
        for (const auto& d : data) total += kViewHeader2005 + d.size();
        if (total > 0xFFFFFFFFu)
            return Fail(Status::TooLarge, "the record would be %llu bytes", static_cast<unsigned long long>(total));
        w.U16(static_cast<unsigned>(total >> 32));
        w.U32(static_cast<std::uint32_t>(total));
        w.U16(static_cast<unsigned>(header.captureDeviceId));
        w.U16(static_cast<unsigned>(header.acquisitionLevel != 0 ? header.acquisitionLevel : 31));
        w.U8(static_cast<unsigned>(views.size()));
        w.U8(kScaleUnitsPpi);
        for (int i = 0; i < 4; ++i) w.U16(static_cast<unsigned>(ppi));  // scan, then image, resolution
        w.U8(8);
        w.U8(static_cast<unsigned>(code));
        w.U16(0);
        for (std::size_t i = 0; i < views.size(); ++i) {
            const ViewFields& f = views[i].fields;
            w.U32(static_cast<std::uint32_t>(kViewHeader2005 + data[i].size()));
            w.U8(static_cast<unsigned>(f.position));
            w.U8(static_cast<unsigned>(perPosition[f.position]));
            w.U8(static_cast<unsigned>(numbers[i]));
            w.U8(static_cast<unsigned>(f.quality == kQualityNone ? 254 : f.quality));
            w.U8(static_cast<unsigned>(f.impression));
            w.U16(static_cast<unsigned>(views[i].image.width));
            w.U16(static_cast<unsigned>(views[i].image.height));
            w.U8(0);
            w.Bytes(data[i]);
        }
    } else {
        w.Bytes(reinterpret_cast<const std::uint8_t*>("020\0"), 4);
        std::uint64_t total = kHeader2011;
        for (std::size_t i = 0; i < views.size(); ++i)
            total += kRepresentationFixed + (views[i].fields.quality == kQualityNone ? 0 : 5) + data[i].size();
        if (total > 0xFFFFFFFFu)
            return Fail(Status::TooLarge, "the record would be %llu bytes", static_cast<unsigned long long>(total));
        w.U32(static_cast<std::uint32_t>(total));
        w.U16(static_cast<unsigned>(views.size()));
        w.U8(0);  // no certification blocks
        std::set<int> positions;
        for (const ViewIn& v : views) positions.insert(v.fields.position);
        w.U8(static_cast<unsigned>(positions.size()));
        for (std::size_t i = 0; i < views.size(); ++i) {
            const ViewFields& f = views[i].fields;
            const bool scored = f.quality != kQualityNone;
            w.U32(static_cast<std::uint32_t>(kRepresentationFixed + (scored ? 5 : 0) + data[i].size()));
            WriteTime(w, f.time);
            w.U8(static_cast<unsigned>(f.deviceTechnology));
            w.U16(static_cast<unsigned>(f.deviceVendor));
            w.U16(static_cast<unsigned>(f.deviceType));
            w.U8(scored ? 1 : 0);
            if (scored) {
                w.U8(static_cast<unsigned>(f.quality));
                w.U16(static_cast<unsigned>(QualityVendor(f)));
                w.U16(static_cast<unsigned>(QualityAlgorithm(f)));
            }
            w.U8(static_cast<unsigned>(f.position));
            w.U8(static_cast<unsigned>(numbers[i]));
            w.U8(kScaleUnitsPpi);
            for (int k = 0; k < 4; ++k) w.U16(static_cast<unsigned>(views[i].image.ppi));  // capture, then image
            w.U8(8);
            w.U8(static_cast<unsigned>(code));
            w.U8(static_cast<unsigned>(f.impression));
            w.U16(static_cast<unsigned>(views[i].image.width));
            w.U16(static_cast<unsigned>(views[i].image.height));
            w.U32(static_cast<std::uint32_t>(data[i].size()));
            w.Bytes(data[i]);
        }
    }
    out.swap(w.Bytes());
    return Status::Ok;
}

namespace {

// Pixels per inch from a resolution in the record's scale units.
bool ToPpi(int units, int value, int& ppi) {
    if (units == 1) {
        ppi = value;
    } else if (units == 2) {
        ppi = static_cast<int>((value * 254 + 50) / 100);
    } else {
        return false;
    }
    return ppi > 0;
}

Status Read2005(const std::uint8_t* data, std::size_t size, IsoRecordHeader& header, std::vector<ViewOut>& views) {
    ByteReader r(data + 8, size - 8);
    const std::uint64_t high = r.U16();
    const std::uint64_t length = high << 32 | r.U32();
    header.captureDeviceId = static_cast<int>(r.U16());
    header.acquisitionLevel = static_cast<int>(r.U16());
    const std::size_t fingers = r.U8();
    const int units = static_cast<int>(r.U8());
    r.Skip(4);  // scan resolution
    const int resolution = static_cast<int>(r.U16());
    r.Skip(2);
    const int depth = static_cast<int>(r.U8());
    const int code = static_cast<int>(r.U8());
    r.Skip(2);
    if (r.Failed()) return Malformed("the 2005 record is %zu bytes, shorter than its 32-byte header", size);
    // The length field is 6 bytes: wider than a 32-bit build's size_t.
    if (length != size)
        return Fail(Status::Malformed, "the record length is %llu, but the record is %zu bytes",
                    static_cast<unsigned long long>(length), size);
    int ppi = 0;
    if (!ToPpi(units, resolution, ppi))
        return Malformed("scale units %zu with an image resolution of %zu", units, resolution);
    if (depth != 8) return Fail(Status::Unsupported, "a pixel depth of %d bits (8 only)", depth);
    if (!CompressionOfCode(2005, code, header.compression))
        return Fail(Status::Unsupported, "image compression %d (%s)", code, CompressionName(code));
    if (fingers == 0) return Malformed("the record says it holds no finger");
    std::size_t pixels = 0;
    for (std::size_t i = 0; i < fingers; ++i) {
        if (r.Remaining() == 0) return Malformed("the record says %zu fingers, but holds %zu views", fingers, i);
        const std::size_t at = 8 + r.Offset();
        const std::uint32_t viewLength = r.U32();
        ViewOut v;
        v.fields.position = static_cast<int>(r.U8());
        const int viewCount = static_cast<int>(r.U8());
        v.fields.viewNumber = static_cast<int>(r.U8());
        const int quality = static_cast<int>(r.U8());
        v.fields.impression = static_cast<int>(r.U8());
        const int width = static_cast<int>(r.U16());
        const int height = static_cast<int>(r.U16());
        r.Skip(1);
        if (r.Failed()) return Malformed("view %zu's header at byte %zu runs past the record", i + 1, at);
        if (viewLength < kViewHeader2005 || viewLength - kViewHeader2005 > r.Remaining())
            return Malformed("view %zu's length %zu runs past the record (%zu bytes left)", i + 1, viewLength,
                             r.Remaining() + kViewHeader2005);
        if (quality > 100 && quality < 254) return Malformed("view %zu's quality is %zu", i + 1, quality);
        v.fields.quality = quality >= 254 ? kQualityNone : quality;
        if (viewCount == 0 || v.fields.viewNumber > viewCount)
            return Malformed("view %zu is view %zu of %zu", i + 1, v.fields.viewNumber, viewCount);
        if (Status s = DecodeRecordImage(r.Here(), viewLength - kViewHeader2005, header.compression, width, height, ppi,
                                         "view", i + 1, pixels, v.image);
            s != Status::Ok)
            return s;
        r.Skip(viewLength - kViewHeader2005);
        views.push_back(std::move(v));
    }
    if (r.Remaining() != 0)
        return Malformed("the record says %zu fingers, but %zu bytes follow the last of them", fingers, r.Remaining());
    return Status::Ok;
}

Status Read2011(const std::uint8_t* data, std::size_t size, IsoRecordHeader& header, std::vector<ViewOut>& views) {
    ByteReader r(data + 8, size - 8);
    const std::uint32_t length = r.U32();
    const std::size_t count = r.U16();
    const int certified = static_cast<int>(r.U8());
    const std::size_t positions = r.U8();
    if (r.Failed()) return Malformed("the 2011 record is %zu bytes, shorter than its 16-byte header", size);
    if (length != size) return Malformed("the record length is %zu, but the record is %zu bytes", length, size);
    if (count == 0) return Malformed("the record says it holds no representation");
    std::set<int> seen;
    std::size_t pixels = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (r.Remaining() == 0) return Malformed("the record says %zu representations, but holds %zu", count, i);
        const std::size_t at = 8 + r.Offset();
        const std::uint32_t repLength = r.U32();
        if (r.Failed() || repLength < 4 || repLength - 4 > r.Remaining())
            return Malformed("representation %zu's length at byte %zu runs past the record", i + 1, at);
        // Everything of the representation lies in its own length.
        ByteReader p(r.Here(), repLength - 4);
        r.Skip(repLength - 4);
        ViewOut v;
        v.fields.time = ReadTime(p);
        v.fields.deviceTechnology = static_cast<int>(p.U8());
        v.fields.deviceVendor = static_cast<int>(p.U16());
        v.fields.deviceType = static_cast<int>(p.U16());
        const std::size_t qualities = p.U8();
        for (std::size_t q = 0; q < qualities; ++q) {
            const int score = static_cast<int>(p.U8());
            const int vendor = static_cast<int>(p.U16());
            const int algorithm = static_cast<int>(p.U16());
            if (q == 0) {
                if (score > 100 && score < 254) return Malformed("representation %zu's quality is %zu", i + 1, score);
                v.fields.quality = score >= 254 ? kQualityNone : score;
                v.fields.qualityVendor = vendor;
                v.fields.qualityAlgorithm = algorithm;
            }
        }
        if (certified != 0) p.Skip(3 * static_cast<std::size_t>(p.U8()));
        v.fields.position = static_cast<int>(p.U8());
        v.fields.viewNumber = static_cast<int>(p.U8());
        const int units = static_cast<int>(p.U8());
        p.Skip(4);  // capture sampling rate
        const int resolution = static_cast<int>(p.U16());
        p.Skip(2);
        const int depth = static_cast<int>(p.U8());
        const int code = static_cast<int>(p.U8());
        v.fields.impression = static_cast<int>(p.U8());
        const int width = static_cast<int>(p.U16());
        const int height = static_cast<int>(p.U16());
        const std::uint32_t dataLength = p.U32();
        if (p.Failed()) return Malformed("representation %zu's fields run past its length %zu", i + 1, repLength);
        if (dataLength > p.Remaining())
            return Malformed("representation %zu's image data of %zu bytes runs past its end (%zu bytes left)", i + 1,
                             dataLength, p.Remaining());
        int ppi = 0;
        if (!ToPpi(units, resolution, ppi))
            return Malformed("representation %zu: scale units %zu with a sampling rate of %zu", i + 1, units,
                             resolution);
        if (depth != 8)
            return Fail(Status::Unsupported, "representation %zu: a bit depth of %d (8 only)", i + 1, depth);
        Compression c;
        if (!CompressionOfCode(2011, code, c))
            return Fail(Status::Unsupported, "representation %zu: image compression %d (%s)", i + 1, code,
                        CompressionName(code));
        if (i == 0) header.compression = c;
        if (Status s = DecodeRecordImage(p.Here(), dataLength, c, width, height, ppi, "representation", i + 1, pixels,
                                         v.image);
            s != Status::Ok)
            return s;
        seen.insert(v.fields.position);
        views.push_back(std::move(v));
    }
    if (r.Remaining() != 0)
        return Malformed("the record says %zu representations, but %zu bytes follow the last of them", count,
                         r.Remaining());
    if (seen.size() != positions)
        return Malformed("the record says %zu finger positions, its representations have %zu", positions, seen.size());
    return Status::Ok;
}

}  // namespace

Status ReadIsoRecord(const std::uint8_t* data, std::size_t size, IsoRecordHeader& header, std::vector<ViewOut>& views) {
    header = IsoRecordHeader{};
    views.clear();
    if (data == nullptr || size < 8 || std::memcmp(data, "FIR\0", 4) != 0)
        return Malformed("not an ISO/IEC 19794-4 record (no \"FIR\" identifier)");
    Status s;
    if (std::memcmp(data + 4, "010\0", 4) == 0) {
        header.edition = 2005;
        s = Read2005(data, size, header, views);
    } else if (std::memcmp(data + 4, "020\0", 4) == 0) {
        header.edition = 2011;
        s = Read2011(data, size, header, views);
    } else {
        char version[5] = {};
        for (int i = 0; i < 3; ++i)
            version[i] = data[4 + i] >= 0x20 && data[4 + i] < 0x7F ? static_cast<char>(data[4 + i]) : '?';
        return Fail(Status::Malformed, "unknown version \"%s\" (010 for 2005, 020 for 2011)", version);
    }
    if (s != Status::Ok) views.clear();
    return s;
}

}  // namespace livescan::records
