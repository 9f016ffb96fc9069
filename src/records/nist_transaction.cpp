#include "records/nist_transaction.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace livescan::records {

namespace {

constexpr char kFS = 0x1C, kGS = 0x1D, kRS = 0x1E, kUS = 0x1F;

const char* CompressionTag(Compression c) {
    switch (c) {
    case Compression::Raw: return "NONE";
    case Compression::Png: return "PNG";
    case Compression::Jpeg2000: return "JP2L";
    case Compression::Jpeg2000Lossy: return "JP2";
    case Compression::Wsq: return "WSQ20";
    }
    return "";
}

bool CompressionOfTag(const std::string& tag, Compression& c) {
    static const std::pair<const char*, Compression> tags[] = {
        {"NONE", Compression::Raw},          {"PNG", Compression::Png},   {"JP2L", Compression::Jpeg2000},
        {"JP2", Compression::Jpeg2000Lossy}, {"WSQ20", Compression::Wsq}, {"WSQ", Compression::Wsq},
    };
    for (const auto& t : tags)
        if (tag == t.first) {
            c = t.second;
            return true;
        }
    return false;
}

// A text value may hold printable ASCII only (no separators).
bool Printable(const std::string& s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string Date(const CaptureTime& t) {
    char s[40];
    std::snprintf(s, sizeof s, "%04d%02d%02d", t.year, t.month, t.day);
    return s;
}

// One tagged record: its fields in the order given (LEN first, added here),
// the last one's value written as bytes.
std::vector<std::uint8_t> TaggedRecord(int type, const std::vector<std::pair<int, std::string>>& fields,
                                       const std::vector<std::uint8_t>* data) {
    std::string body;
    for (const auto& f : fields) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%d.%03d:", type, f.first);
        body += kGS;
        body += tag;
        body += f.second;
    }
    std::string tail;
    if (data != nullptr) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%d.999:", type);
        tail = std::string(1, kGS) + tag;
    }
    const std::size_t rest = body.size() + tail.size() + (data != nullptr ? data->size() : 0) + 1;  // + FS
    char head[16];
    std::snprintf(head, sizeof head, "%d.001:", type);
    // LEN counts its own digits.
    std::size_t length = std::strlen(head) + rest;
    for (std::size_t digits = 1; digits < 20; ++digits) {
        const std::size_t candidate = std::strlen(head) + digits + rest;
        if (std::to_string(candidate).size() == digits) {
            length = candidate;
            break;
        }
    }
    std::string text = head + std::to_string(length) + body + tail;
    std::vector<std::uint8_t> out(text.begin(), text.end());
    if (data != nullptr) out.insert(out.end(), data->begin(), data->end());
    out.push_back(static_cast<std::uint8_t>(kFS));
    return out;
}

}  // namespace

bool LooksLikeNistTransaction(const std::uint8_t* data, std::size_t size) {
    return size >= 6 && std::memcmp(data, "1.001:", 6) == 0;
}

Status WriteNistTransaction(const NistHeader& header, const std::vector<ViewIn>& views, const std::string& today,
                            std::vector<std::uint8_t>& out) {
    out.clear();
    if (views.empty() || views.size() > 99) return Fail(Status::Argument, "%zu fingers: 1 to 99", views.size());
    const std::string* texts[] = {&header.transactionType,   &header.date,          &header.destinationAgency,
                                  &header.originatingAgency, &header.controlNumber, &header.sourceAgency};
    for (const std::string* t : texts)
        if (!Printable(*t))
            return Fail(Status::Argument, "the text \"%s\" holds a character other than printable ASCII", t->c_str());
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (Status s = CheckFields(views[i].fields, static_cast<int>(i + 1)); s != Status::Ok) return s;
        if (Status s = CheckView(views[i].image); s != Status::Ok) return s;
        if (views[i].image.ppi <= 0 || views[i].image.ppi > 99999)
            return Fail(Status::Argument, "finger %zu: a resolution of %d ppi", i + 1, views[i].image.ppi);
        if (views[i].fields.position > 99)
            return Fail(Status::Argument, "finger %zu: position %d", i + 1, views[i].fields.position);
    }
    std::string date = header.date;
    if (date.empty()) date = views[0].fields.time.year != 0 ? Date(views[0].fields.time) : today;
    if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos)
        return Fail(Status::Argument, "the date \"%s\" is not YYYYMMDD", date.c_str());
    char resolution[16];
    std::snprintf(resolution, sizeof resolution, "%05.2f", views[0].image.ppi / 25.4);

    std::string list = "1";
    list += kUS;
    list += std::to_string(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        list += kRS;
        list += "14";
        list += kUS;
        list += std::to_string(i + 1);
    }
    const std::vector<std::pair<int, std::string>> type1 = {
        {2, "0500"},
        {3, list},
        {4, header.transactionType.empty() ? "CAR" : header.transactionType},
        {5, date},
        {7, header.destinationAgency},
        {8, header.originatingAgency},
        {9, header.controlNumber},
        {11, resolution},
        {12, resolution},
    };
    std::vector<std::uint8_t> file = TaggedRecord(1, type1, nullptr);
    const std::string source = header.sourceAgency.empty() ? header.originatingAgency : header.sourceAgency;
    for (std::size_t i = 0; i < views.size(); ++i) {
        const ViewFields& f = views[i].fields;
        std::vector<std::uint8_t> data;
        if (Status s = EncodeImageData(views[i].image, header.compression, header.rate, data); s != Status::Ok)
            return s;
        const std::string ppi = std::to_string(views[i].image.ppi);
        std::vector<std::pair<int, std::string>> fields = {
            {2, std::to_string(i + 1)},
            {3, std::to_string(f.impression)},
            {4, source},
            {5, f.time.year != 0 ? Date(f.time) : date},
            {6, std::to_string(views[i].image.width)},
            {7, std::to_string(views[i].image.height)},
            {8, "1"},  // pixels per inch
            {9, ppi},
            {10, ppi},
            {11, CompressionTag(header.compression)},
            {12, "8"},
            {13, std::to_string(f.position)},
        };
        if (f.quality != kQualityNone) {
            char fqm[64];
            std::snprintf(fqm, sizeof fqm, "%d%c%d%c%04X%c%d", f.position, kUS, f.quality, kUS, QualityVendor(f), kUS,
                          QualityAlgorithm(f));
            fields.push_back({24, fqm});
        }
        const std::vector<std::uint8_t> record = TaggedRecord(14, fields, &data);
        file.insert(file.end(), record.begin(), record.end());
    }
    out.swap(file);
    return Status::Ok;
}

namespace {

struct Field {
    int number = 0;
    std::string value;  // text fields
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Reads the tagged record of type `type` at `at`: LEN first, fields up to
// its end, 999 (when present) last with its bytes. Leaves `at` after it.
Status ReadRecord(const std::uint8_t* d, std::size_t size, std::size_t& at, int type, std::map<int, Field>& fields,
                  int index) {
    fields.clear();
    char head[16];
    std::snprintf(head, sizeof head, "%d.001:", type);
    const std::size_t headSize = std::strlen(head);
    if (size - at < headSize || std::memcmp(d + at, head, headSize) != 0)
        return Fail(Status::Malformed, "record %d does not begin with %s", index, head);
    std::size_t p = at + headSize;
    std::size_t length = 0;
    while (p < size && d[p] >= '0' && d[p] <= '9' && length < 100000000) length = length * 10 + (d[p++] - '0');
    if (p >= size || (d[p] != static_cast<std::uint8_t>(kGS) && d[p] != static_cast<std::uint8_t>(kFS)) || length == 0)
        return Fail(Status::Malformed, "record %d (type %d): its LEN is not a number", index, type);
    if (length > size - at)
        return Fail(Status::Malformed, "record %d (type %d): LEN %zu runs past the data (%zu bytes left)", index, type,
                    length, size - at);
    const std::size_t end = at + length;  // one past the FS
    if (d[end - 1] != static_cast<std::uint8_t>(kFS))
        return Fail(Status::Malformed, "record %d (type %d) does not end with a file separator at its LEN", index,
                    type);
    Field len;
    len.number = 1;
    len.value = std::to_string(length);
    fields[1] = len;
    int last = 1;
    while (p < end - 1) {
        if (d[p] != static_cast<std::uint8_t>(kGS))
            return Fail(Status::Malformed, "record %d (type %d): a field runs past its end at byte %zu", index, type,
                        p);
        ++p;
        // "T.NNN:"
        std::size_t q = p;
        int t = 0, n = 0;
        while (q < end && d[q] >= '0' && d[q] <= '9' && t < 1000) t = t * 10 + (d[q++] - '0');
        if (q >= end || d[q] != '.')
            return Fail(Status::Malformed, "record %d (type %d): a field tag without a number at byte %zu", index, type,
                        p);
        ++q;
        while (q < end && d[q] >= '0' && d[q] <= '9' && n < 100000) n = n * 10 + (d[q++] - '0');
        if (q >= end || d[q] != ':' || t != type)
            return Fail(Status::Malformed, "record %d (type %d): a malformed field tag at byte %zu", index, type, p);
        ++q;
        if (n <= last)
            return Fail(Status::Malformed, "record %d (type %d): field %d after field %d", index, type, n, last);
        last = n;
        Field f;
        f.number = n;
        if (n == 999) {
            f.data = d + q;
            f.size = end - 1 - q;
            p = end - 1;
        } else {
            std::size_t e = q;
            while (e < end - 1 && d[e] != static_cast<std::uint8_t>(kGS)) ++e;
            f.value.assign(reinterpret_cast<const char*>(d + q), e - q);
            p = e;
        }
        fields[n] = std::move(f);
    }
    at = end;
    return Status::Ok;
}

std::vector<std::string> Split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = s.find(separator, at);
        parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

bool Number(const std::string& s, long low, long high, int& out) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::strtol(s.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

namespace {

Status ReadTransaction(const std::uint8_t* data, std::size_t size, NistHeader& header, std::vector<ViewOut>& views) {
    header = NistHeader{};
    views.clear();
    if (!LooksLikeNistTransaction(data, size))
        return Fail(Status::Malformed, "not an ANSI/NIST-ITL transaction (it does not begin with 1.001:)");
    std::size_t at = 0;
    std::map<int, Field> fields;
    if (Status s = ReadRecord(data, size, at, 1, fields, 1); s != Status::Ok) return s;
    auto text = [&](int n) { return fields.count(n) ? fields[n].value : std::string(); };
    for (int required : {2, 3, 4, 5, 7, 8, 9, 11, 12})
        if (!fields.count(required)) return Fail(Status::Malformed, "the Type-1 record has no field 1.%03d", required);
    if (text(2) != "0500" && text(2) != "0400" && text(2) != "0300")
        return Fail(Status::Unsupported, "version %s (1.002): this reader takes 0300, 0400 and 0500", text(2).c_str());
    header.transactionType = text(4);
    header.date = text(5);
    header.destinationAgency = text(7);
    header.originatingAgency = text(8);
    header.controlNumber = text(9);
    // 1.003: "1 US n", then "type US IDC" for each record that follows.
    const std::vector<std::string> list = Split(text(3), kRS);
    const std::vector<std::string> first = Split(list[0], kUS);
    int count = 0;
    if (first.size() != 2 || first[0] != "1" || !Number(first[1], 0, 999, count))
        return Fail(Status::Malformed, "1.003 does not begin with 1 and the number of records");
    if (static_cast<std::size_t>(count) != list.size() - 1)
        return Fail(Status::Malformed, "1.003 says %d records follow, but lists %zu", count, list.size() - 1);
    std::size_t pixels = 0;
    for (int i = 1; i <= count; ++i) {
        const std::vector<std::string> item = Split(list[i], kUS);
        int type = 0, idc = 0;
        if (item.size() != 2 || !Number(item[0], 2, 99, type) || !Number(item[1], 0, 99, idc))
            return Fail(Status::Malformed, "1.003's entry %d is not a record type and IDC", i + 1);
        if (type >= 3 && type <= 8)
            return Fail(Status::Unsupported, "record %d is of binary Type-%d, which this reader does not take", i + 1,
                        type);
        if (at >= size) return Fail(Status::Malformed, "1.003 lists %d records, the data ends after %d", count, i - 1);
        if (Status s = ReadRecord(data, size, at, type, fields, i + 1); s != Status::Ok) return s;
        if (type != 14) continue;  // other tagged records are passed over
        for (int required : {2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 999})
            if (!fields.count(required))
                return Fail(Status::Malformed, "record %d (Type-14) has no field 14.%03d", i + 1, required);
        ViewOut v;
        int width = 0, height = 0, units = 0, scale = 0, bits = 0, idcField = 0;
        if (!Number(text(2), 0, 99, idcField) || idcField != idc)
            return Fail(Status::Malformed, "record %d's IDC %s is not 1.003's %d", i + 1, text(2).c_str(), idc);
        if (!Number(text(3), 0, 255, v.fields.impression) || !Number(text(6), 1, 99999, width) ||
            !Number(text(7), 1, 99999, height) || !Number(text(8), 0, 2, units) || !Number(text(9), 1, 99999, scale) ||
            !Number(text(12), 1, 16, bits))
            return Fail(Status::Malformed,
                        "record %d (Type-14): IMP, HLL, VLL, SLC, THPS or BPX is not a number in range", i + 1);
        if (bits != 8) return Fail(Status::Unsupported, "record %d: %d bits per pixel (8 only)", i + 1, bits);
        const std::vector<std::string> positions = Split(text(13), kRS);
        if (!Number(positions[0], 0, 99, v.fields.position))
            return Fail(Status::Malformed, "record %d's FGP is not a finger position", i + 1);
        const std::string& fcd = text(5);
        if (fcd.size() == 8 && fcd.find_first_not_of("0123456789") == std::string::npos) {
            v.fields.time.year = std::stoi(fcd.substr(0, 4));
            v.fields.time.month = std::stoi(fcd.substr(4, 2));
            v.fields.time.day = std::stoi(fcd.substr(6, 2));
        } else {
            return Fail(Status::Malformed, "record %d's capture date \"%s\" is not YYYYMMDD", i + 1, fcd.c_str());
        }
        if (header.sourceAgency.empty()) header.sourceAgency = text(4);
        if (fields.count(24)) {
            const std::vector<std::string> entries = Split(text(24), kRS);
            const std::vector<std::string> q = Split(entries[0], kUS);
            int position = 0;
            if (q.size() != 4 || !Number(q[0], 0, 99, position) || !Number(q[1], 0, 255, v.fields.quality) ||
                q[2].size() != 4 || q[2].find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
                !Number(q[3], 0, 65535, v.fields.qualityAlgorithm))
                return Fail(Status::Malformed, "record %d's FQM is not position, value, vendor and product", i + 1);
            v.fields.qualityVendor = static_cast<int>(std::strtol(q[2].c_str(), nullptr, 16));
            if (v.fields.quality > 100) v.fields.quality = kQualityNone;  // 254 not computed, 255 failed
        }
        Compression c;
        if (!CompressionOfTag(text(11), c))
            return Fail(Status::Unsupported, "record %d's compression %s (14.011)", i + 1, text(11).c_str());
        if (views.empty()) header.compression = c;
        const int ppi = units == 1 ? scale : units == 2 ? (scale * 254 + 50) / 100 : 0;
        if (Status s = DecodeRecordImage(fields[999].data, fields[999].size, c, width, height, ppi, "Type-14 record",
                                         static_cast<std::size_t>(i + 1), pixels, v.image);
            s != Status::Ok)
            return s;
        v.fields.viewNumber = idc;
        views.push_back(std::move(v));
    }
    if (at != size) return Fail(Status::Malformed, "%zu bytes follow the records 1.003 lists", size - at);
    if (views.empty()) return Fail(Status::Malformed, "the transaction holds no Type-14 record");
    return Status::Ok;
}

}  // namespace

Status ReadNistTransaction(const std::uint8_t* data, std::size_t size, NistHeader& header,
                           std::vector<ViewOut>& views) {
    const Status s = ReadTransaction(data, size, header, views);
    if (s != Status::Ok) views.clear();
    return s;
}

}  // namespace livescan::records
