#include "records/jpeg2000_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "records/jp2_boxes.h"

namespace livescan::records {

namespace {

const std::uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// OpenJPEG's first error, for the detail.
struct Messages {
    char error[200] = {};
};

void OnError(const char* message, void* data) {
    auto* m = static_cast<Messages*>(data);
    if (m->error[0] != '\0') return;
    std::snprintf(m->error, sizeof m->error, "%s", message);
    // OpenJPEG ends its messages with a newline.
    const std::size_t n = std::strlen(m->error);
    if (n > 0 && m->error[n - 1] == '\n') m->error[n - 1] = '\0';
}

void Quiet(const char*, void*) {
}

// A stream over memory: the encoder writes into (and seeks back in) a
// vector, the decoder reads a caller's bytes.
struct Memory {
    std::vector<std::uint8_t>* out = nullptr;
    const std::uint8_t* in = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* m = static_cast<Memory*>(data);
    if (m->at >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(bytes, m->size - m->at);
    std::memcpy(buffer, m->in + m->at, n);
    m->at += n;
    return n;
}

OPJ_SIZE_T WriteMemory(void* buffer, OPJ_SIZE_T bytes, void* data) {
    auto* m = static_cast<Memory*>(data);
    if (m->at + bytes > m->out->size()) m->out->resize(m->at + bytes);
    std::memcpy(m->out->data() + m->at, buffer, bytes);
    m->at += bytes;
    return bytes;
}

OPJ_OFF_T SkipMemory(OPJ_OFF_T bytes, void* data) {
    auto* m = static_cast<Memory*>(data);
    const std::size_t limit = m->out != nullptr ? static_cast<std::size_t>(-1) / 2 : m->size;
    if (bytes < 0 ? static_cast<std::size_t>(-bytes) > m->at : static_cast<std::size_t>(bytes) > limit - m->at)
        return -1;
    m->at = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(m->at) + bytes);
    return bytes;
}

OPJ_BOOL SeekMemory(OPJ_OFF_T position, void* data) {
    auto* m = static_cast<Memory*>(data);
    if (position < 0 || (m->out == nullptr && static_cast<std::size_t>(position) > m->size)) return OPJ_FALSE;
    m->at = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

opj_stream_t* MemoryStream(Memory& memory, bool input) {
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE);
    if (stream == nullptr) return nullptr;
    opj_stream_set_user_data(stream, &memory, nullptr);
    if (input) {
        opj_stream_set_read_function(stream, ReadMemory);
        opj_stream_set_user_data_length(stream, memory.size);
    } else {
        opj_stream_set_write_function(stream, WriteMemory);
    }
    opj_stream_set_skip_function(stream, SkipMemory);
    opj_stream_set_seek_function(stream, SeekMemory);
    return stream;
}

void Listen(opj_codec_t* codec, Messages& messages) {
    opj_set_error_handler(codec, OnError, &messages);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
}

// Owns what OpenJPEG allocates for one call.
struct Session {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    ~Session() {
        if (stream != nullptr) opj_stream_destroy(stream);
        if (codec != nullptr) opj_destroy_codec(codec);
        if (image != nullptr) opj_image_destroy(image);
    }
};

}  // namespace

bool LooksLikeJp2(const std::uint8_t* data, std::size_t size) {
    return size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0;
}

bool LooksLikeJ2k(const std::uint8_t* data, std::size_t size) {
    // SOC then SIZ.
    return size >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF && data[3] == 0x51;
}

Status EncodeJpeg2000(const GreyView& view, Jpeg2000Form form, int ratio, std::vector<std::uint8_t>& out) {
    out.clear();
    if (Status s = CheckView(view); s != Status::Ok) return s;
    if (ratio != 0 && (ratio < 2 || ratio > 200))
        return Fail(Status::Argument, "a JPEG 2000 compression ratio of %d: 0 (lossless) or 2 to 200", ratio);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = static_cast<float>(ratio);
    parameters.irreversible = ratio > 0 ? 1 : 0;
    // Every resolution level halves the smaller side; the last must keep a pixel.
    int levels = 1;
    while (levels < 6 && (std::min(view.width, view.height) >> levels) > 0) ++levels;
    parameters.numresolution = levels;

    Session session;
    opj_image_cmptparm_t component;
    std::memset(&component, 0, sizeof component);
    component.dx = component.dy = 1;
    component.w = static_cast<OPJ_UINT32>(view.width);
    component.h = static_cast<OPJ_UINT32>(view.height);
    component.prec = 8;
    component.sgnd = 0;
    session.image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
    if (session.image == nullptr) return Fail(Status::Memory, "OpenJPEG could not make an image");
    session.image->x0 = session.image->y0 = 0;
    session.image->x1 = component.w;
    session.image->y1 = component.h;
    OPJ_INT32* samples = session.image->comps[0].data;
    const std::size_t count = static_cast<std::size_t>(view.width) * view.height;
    for (std::size_t i = 0; i < count; ++i) samples[i] = view.pixels[i];

    Messages messages;
    session.codec = opj_create_compress(form == Jpeg2000Form::File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (session.codec == nullptr) return Fail(Status::Memory, "OpenJPEG could not make an encoder");
    Listen(session.codec, messages);
    Memory memory;
    memory.out = &out;
    session.stream = MemoryStream(memory, false);
    if (session.stream == nullptr) return Fail(Status::Memory, "OpenJPEG could not make a stream");
    if (!opj_setup_encoder(session.codec, &parameters, session.image) ||
        !opj_start_compress(session.codec, session.image, session.stream) ||
        !opj_encode(session.codec, session.stream) || !opj_end_compress(session.codec, session.stream)) {
        out.clear();
        return Fail(Status::Internal, "OpenJPEG: %s", messages.error[0] ? messages.error : "encoding failed");
    }
    out.resize(memory.at);
    if (form == Jpeg2000Form::File && view.ppi > 0 && !AddCaptureResolution(out, PixelsPerMetreFromPpi(view.ppi))) {
        out.clear();
        return Fail(Status::Internal, "the JP2 file OpenJPEG wrote has no header box to hold the resolution");
    }
    return Status::Ok;
}

Status DecodeJpeg2000(const std::uint8_t* data, std::size_t size, GreyImage& out) {
    out = GreyImage{};
    const bool file = LooksLikeJp2(data, size);
    if (!file && !LooksLikeJ2k(data, size))
        return Fail(Status::Malformed, "neither a JP2 file nor a JPEG 2000 codestream (no signature)");
    Session session;
    Messages messages;
    session.codec = opj_create_decompress(file ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (session.codec == nullptr) return Fail(Status::Memory, "OpenJPEG could not make a decoder");
    Listen(session.codec, messages);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(session.codec, &parameters)) return Fail(Status::Internal, "OpenJPEG refused its set-up");
    Memory memory;
    memory.in = data;
    memory.size = size;
    session.stream = MemoryStream(memory, true);
    if (session.stream == nullptr) return Fail(Status::Memory, "OpenJPEG could not make a stream");
    if (!opj_read_header(session.stream, session.codec, &session.image) || session.image == nullptr)
        return Fail(Status::Malformed, "JPEG 2000 header: %s", messages.error[0] ? messages.error : "unreadable");
    const long long width = static_cast<long long>(session.image->x1) - session.image->x0;
    const long long height = static_cast<long long>(session.image->y1) - session.image->y0;
    if (Status s = CheckDecodedSize("JPEG 2000", width, height); s != Status::Ok) return s;
    if (session.image->numcomps < 1) return Fail(Status::Malformed, "the JPEG 2000 image has no component");
    if (!opj_decode(session.codec, session.stream, session.image) || !opj_end_decompress(session.codec, session.stream))
        return Fail(Status::Malformed, "JPEG 2000 data: %s", messages.error[0] ? messages.error : "undecodable");
    const opj_image_comp_t& grey = session.image->comps[0];
    if (grey.data == nullptr || grey.w != width || grey.h != height || grey.prec < 1 || grey.prec > 16)
        return Fail(Status::Unsupported, "a JPEG 2000 image whose first component is %u x %u pixels of %u bits", grey.w,
                    grey.h, grey.prec);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));  // sides checked above
    const int offset = grey.sgnd ? 1 << (grey.prec - 1) : 0;
    const int shift = grey.prec > 8 ? static_cast<int>(grey.prec) - 8 : 0;
    const int widen = grey.prec < 8 ? 8 - static_cast<int>(grey.prec) : 0;
    const int top = (1 << grey.prec) - 1;
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        int v = grey.data[i] + offset;
        v = v < 0 ? 0 : v > top ? top : v;
        out.pixels[i] = static_cast<std::uint8_t>(widen > 0 ? v * 255 / top : v >> shift);
    }
    if (file) out.ppi = PpiFromPixelsPerMetre(ReadResolution(data, size));
    return Status::Ok;
}

}  // namespace livescan::records
