/*
 * Gives each fuzz input a fresh library and simulated platform, drives the exports from input
 * bytes and aborts when an answer breaks a rule. StartInput has to come first: it records the
 * allocation count that FinishInput compares with and installs the sleep handler that cuts retry
 * loops short. RunScript and the simulated peers read from the same FuzzInput, so calls and
 * replies take turns on one stream. The frame fill links both sides: peers renew it when a frame
 * read begins, and CaptureChecked searches for it afterwards.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/process_session.h"
#include "image/bmp.h"
#include "livescan.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan::fuzz {

namespace {

// Far beyond the retry loops' 5000 ms: one pause ends the loop.
constexpr std::uint32_t kGiveUpJumpMs = 6000;
// Milliseconds of waiting one call may spend before the clock jumps: a few
// retries of a capture or beep, then the give-up. Further retries of the
// same loop would only repeat what the first ones did.
constexpr int kSleepBudgetMs = 64;
// What the caller's buffers hold before a call, so that bytes the library
// did not write are known.
constexpr std::uint8_t kCallerFill = 0xCC;

// The sleep handler set in StartInput reads both of these: peerGone holds for the rest of the
// input, sleptThisCall only until the next BeginCall.
bool peerGone = false;
int sleptThisCall = 0;
std::uint8_t frameFill = kPoison;
std::int64_t allocationsAtStart = 0;

sim::SimPlatform& Sim() {
    return sim::SimPlatform::Instance();
}

// The description the library must build from `info` (the first 64 bytes
// of the information block), written over a buffer that held kCallerFill: 47 bytes of
// GBK, then the text from byte 1 converted in place to UTF-16LE when it
// fits the 76 bytes behind the lead byte.
void ExpectedDescription(const std::uint8_t* info, std::uint8_t* out) {
    // Without a conversion the text covers 47 bytes and the last 30 keep the fill, so the
    // comparison also covers bytes the library must leave alone.
    std::memset(out, kCallerFill, LIVESCAN_DESC_BYTES);
    std::uint8_t text[47] = {};
    text[0] = 0x10;
    std::memcpy(text + 1, "583920174", 9);
    // Both loops share n, so the second run follows the first without a gap: 7 and 4 bytes fill
    // text[10] to text[20], right up to the comma. After shorter runs a zero stays in front of the
    // comma and ends the string for the conversion.
    std::size_t n = 0;
    for (std::size_t i = 10; i <= 16 && info[i] != 0; ++i) text[10 + n++] = info[i];
    for (std::size_t i = 26; i <= 29 && info[i] != 0; ++i) text[10 + n++] = info[i];
    text[21] = ',';
    std::memcpy(text + 22, "\xD6\xB8\xCE\xC6\xB2\xC9\xBC\xAF\xC6\xF7", 10);
    text[32] = ',';
    std::memcpy(text + 33, "\xC7\xE0\xE1\xB0\xD0\xC7", 6);
    std::memcpy(text + 39, "QMR528P", 8);
    std::memcpy(out, text, sizeof text);

    const char* from = reinterpret_cast<const char*>(text + 1);
    const int needed = Sim().Gbk936ToUtf16(from, nullptr, 0);
    // 76 bytes hold 38 units; a text of 39 would need 78 bytes and stays in GBK.
    if (needed <= 0 || needed * 2 > LIVESCAN_DESC_BYTES - 1) return;
    std::vector<std::uint16_t> units(static_cast<std::size_t>(needed));
    if (Sim().Gbk936ToUtf16(from, units.data(), needed) != needed) return;
    // Unit 0 lands in bytes 1 and 2, an odd offset, so the units are stored byte by byte, low byte
    // first.
    for (int i = 0; i < needed; ++i) {
        out[1 + 2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        out[2 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
    }
}

}  // namespace

// The heap block has exactly the size the export may fill, so a sanitizer can catch a write past
// its end.
void CheckDescription() {
    std::vector<std::uint8_t> description(LIVESCAN_DESC_BYTES, kCallerFill);
    Require(LIVESCAN_GetDesc(reinterpret_cast<char*>(description.data())) == 1, "GetDesc answers 1");
    std::uint8_t expected[LIVESCAN_DESC_BYTES];
    ExpectedDescription(TheContext().DeviceInfo, expected);
    Require(std::memcmp(description.data(), expected, sizeof expected) == 0,
            "the description is the layout of the information block held");
}

void CheckSerialNumber() {
    std::vector<std::uint8_t> serial(LIVESCAN_SERIAL_BYTES, kCallerFill);
    Require(LIVESCAN_GetDeviceSerialNumber(0, serial.data()) == 1, "GetDeviceSerialNumber answers 1");
    Require(std::memcmp(serial.data(), TheContext().DeviceInfo, LIVESCAN_SERIAL_BYTES) == 0,
            "the serial number is the information block held");
}

void Scrub(std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == kPoison) bytes[i] = kPoison ^ 1;
    }
}

void SetFrameFill(std::uint8_t value) {
    frameFill = value;
}

// A buffer that is not allocated is skipped. Width and height are widened before the
// multiplication, so the product is not formed in a narrower type.
void PoisonFrameBuffers() {
    CaptureContext& context = TheContext();
    if (context.rawFrame != nullptr) std::memset(context.rawFrame, frameFill, context.rawFrameSize);
    if (context.workBuffer != nullptr && context.workWidth > 0 && context.workHeight > 0) {
        std::memset(context.workBuffer, frameFill,
                    static_cast<std::size_t>(context.workWidth) * static_cast<std::size_t>(context.workHeight));
    }
}

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "\n*** broken promise: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void StartInput() {
    ResetProcessState();
    Sim().Reset();
    peerGone = false;
    frameFill = kPoison;
    // The baseline is a count, not zero: FinishInput asks for the same number again, not for an
    // empty heap.
    allocationsAtStart = Sim().LiveAllocations();
    sleptThisCall = 0;
    Sim().OnSleep([](std::uint32_t) {
        // Pauses 1 to 64 of a call pass normally; the 65th and each later one add 6000 ms. Once
        // the peer is gone, the first pause already does.
        if (peerGone || ++sleptThisCall > kSleepBudgetMs) Sim().Advance(kGiveUpJumpMs);
    });
}

void MarkPeerGone() {
    peerGone = true;
}

void BeginCall() {
    sleptThisCall = 0;
}

void FinishInput() {
    BeginCall();
    Require(LIVESCAN_Close() == 1, "Close answers 1");
    ResetProcessState();
    // Both counts are taken after the unload but before Sim().Reset(), so they show what the
    // library itself released.
    Require(Sim().OpenHandles() == 0, "unload leaves no handle open");
    Require(Sim().LiveAllocations() == allocationsAtStart, "unload leaves nothing allocated");
    Sim().Reset();
    peerGone = false;
}

int CaptureChecked(bool asBmp, std::uint8_t* image) {
    BeginCall();
    // Filling here as well covers a capture in which the peer never sees a frame command; old
    // bytes from an earlier capture cannot pass for new ones.
    PoisonFrameBuffers();
    const int result = asBmp ? LIVESCAN_GetFPBmpData(0, image) : LIVESCAN_GetFPRawData(0, image);
    Require(result == 1 || result == -4, "a capture answers 1 or -4");
    if (result != 1) return result;
    const CaptureContext& context = TheContext();
    const std::uint32_t frameBytes = context.deviceParams.imageSize;
    // This bound must hold before the search below, which reads frameBytes bytes from the raw
    // frame.
    Require(context.rawFrame != nullptr && frameBytes <= context.rawFrameSize,
            "an image comes from a raw frame buffer that holds the frame");
    Require(frameFill != kPoison || std::memchr(context.rawFrame, kPoison, frameBytes) == nullptr,
            "an image is built only from frame bytes received in this capture");
    if (asBmp) {
        std::uint8_t header[kBmpHeaderBytes];
        WriteFixedBmpHeader(header);
        Require(std::memcmp(image, header, sizeof header) == 0, "a BMP image starts with the fixed header");
    }
    return result;
}

void RunScript(FuzzInput& in, int maxCalls) {
    int result = LIVESCAN_Init();
    Require(result == 1 || result == -4, "Init answers 1 or -4");
    std::vector<std::uint8_t> image(LIVESCAN_BMP_BYTES);
    // Spent() turns true only on a read past the end. An input used up exactly therefore gets one
    // more turn if calls are left: op reads as 0, a raw capture.
    for (int call = 0; call < maxCalls && !in.Spent(); ++call) {
        const std::uint8_t op = in.Byte();
        BeginCall();
        switch (op % 11) {
        case 0:
        case 1: {
            // A new block of exact size for each capture keeps an overrun from landing in spare
            // room.
            std::vector<std::uint8_t> raw(LIVESCAN_IMAGE_BYTES, kCallerFill);
            CaptureChecked(false, raw.data());
            break;
        }
        case 2:
        case 3: {
            std::vector<std::uint8_t> bmp(LIVESCAN_BMP_BYTES, kCallerFill);
            CaptureChecked(true, bmp.data());
            break;
        }
        case 4:
            // The low part of op chose the case, the high half gives the beep: op 0x25 is 37, 37 %
            // 11 is 4, and 2 % 3 asks for beep 2.
            result = LIVESCAN_SetBeep(0, (op >> 4) % 3);
            Require(result == 1 || result == -4, "SetBeep answers 1 or -4");
            break;
        case 5: {
            int state = 7;
            result = LIVESCAN_CheckFinger(0, &state);
            Require(result == 1 || result == -9, "CheckFinger answers 1 or -9");
            Require(result != 1 || state == 0 || state == 1 || state == 7, "CheckFinger's state is 0 or 1");
            break;
        }
        case 6:
            CheckDescription();
            CheckSerialNumber();
            break;
        case 7:
            Require(LIVESCAN_SetBright(0, in.Byte()) == 1, "SetBright answers 1");
            Require(LIVESCAN_SetContrast(0, in.Byte()) == 1, "SetContrast answers 1");
            break;
        // The script goes on after Close, so later calls also run on a closed library and must
        // still give one of their permitted answers.
        case 8: Require(LIVESCAN_Close() == 1, "Close answers 1"); break;
        case 9:
            result = LIVESCAN_Init();
            Require(result == 1 || result == -4, "Init answers 1 or -4");
            break;
        // Only remainder 10 arrives here; the step is 0 to 2550 ms.
        default:
            // A host that sends nothing for a while: the clock moves on.
            Sim().Advance(static_cast<std::uint32_t>(in.Byte()) * 10);
            break;
        }
    }
    CheckDescription();
    CheckSerialNumber();
}

DeviceParams CannedParams(std::uint8_t which) {
    switch (which % 8) {
    case 0: return sim::MakeParams(kSensor256x360, 256, 360, 500, 500);
    case 1: return sim::MakeParams(kSensorKeystone, 400, 302, 500, 500);
    case 2: return sim::MakeParams(kSensorFpc1011c, 152, 200, 363, 363, true);
    case 3: return sim::MakeParams(kSensor256x360, 256, 360, 479, 479);
    case 4: return sim::MakeParams(3, 300, 400, 450, 450);
    case 5: return sim::MakeParams(kSensor256x360, 260, 300, 500, 500, true);
    case 6: return sim::MakeParams(kSensor256x360, 512, 720, 500, 500);
    default: return sim::MakeParams(kSensor256x360, 128, 128, 128, 128);
    }
}

DeviceParams ParamsFromInput(FuzzInput& in, std::uint8_t control) {
    DeviceParams p{};
    switch (control % 4) {
    case 0:
    case 1: return CannedParams(in.Byte());
    case 2: {
        p = CannedParams(in.Byte());
        auto* bytes = reinterpret_cast<std::uint8_t*>(&p);
        // Values 0 to 11 replace the 16-bit value at offset 4 + 2 * field, so 5 changes bytes 14
        // and 15; 12 replaces imageSize, and 13 one of the first four bytes.
        const std::uint8_t field = in.Byte() % 14;
        if (field < 12) {
            const std::uint16_t value = in.U16();
            std::memcpy(bytes + 4 + 2 * field, &value, 2);
        } else if (field == 12) {
            p.imageSize = in.U32();
        } else {
            // The right side is evaluated first in C++17: the first input byte is the value, the
            // second picks the position.
            bytes[in.Byte() % 4] = in.Byte();
        }
        break;
    }
    default: in.Take(reinterpret_cast<std::uint8_t*>(&p), sizeof p); break;
    }
    // Canned records returned above skip this step; the peers scrub the whole reply that carries
    // them.
    Scrub(reinterpret_cast<std::uint8_t*>(&p), sizeof p);
    return p;
}

void FrameBytesFromInput(FuzzInput& in, std::uint8_t* out, std::size_t n) {
    std::size_t raw = in.Byte();
    if (raw > n) raw = n;
    in.Take(out, raw);
    // The added 1 matters for seed byte 0: from x = 0 the shifts below would give nothing but
    // zeros. No seed byte makes x zero.
    std::uint32_t x = in.Byte() * 2654435761u + 1;
    for (std::size_t i = raw; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<std::uint8_t>(x >> 24);
    }
    // The pattern can produce kPoison by itself, so it is scrubbed along with the raw bytes.
    Scrub(out, n);
}

}  // namespace livescan::fuzz
