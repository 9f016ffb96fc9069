// What every fuzz target shares: a clean process per input, a script of
// export calls read from the input, and the checks made after each call.
//
// The checks, beyond what the sanitizers see:
// - every export answers one of the codes it may give;
// - a capture that reports an image built it only from frame bytes that
//   arrived in that capture: frame buffers are filled with kPoison when a
//   frame read begins, the simulated peers never send kPoison, so a poison
//   byte left in the raw frame after a successful capture is a byte the
//   library did not receive;
// - the description is the documented layout of the information block the
//   library holds, within the caller's 77 bytes;
// - at the end of an input nothing is left open or allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/device_params.h"
#include "fuzz_input.h"

namespace livescan::fuzz {

// Never sent by a simulated peer (Scrub), written over the frame buffers
// when a frame read begins (PoisonFrameBuffers).
constexpr std::uint8_t kPoison = 0xA5;

// Replaces every kPoison byte of what a peer is about to send.
void Scrub(std::uint8_t* bytes, std::size_t n);
// Fills the raw frame and work buffers with kPoison, or with the value set
// by SetFrameFill (until the next input), for which no received-bytes check
// is made.
void PoisonFrameBuffers();
void SetFrameFill(std::uint8_t value);

// Aborts with `what` when `condition` is false: libFuzzer reports the input.
void Require(bool condition, const char* what);

// Resets the session and the simulated platform. From now on the retry
// loops' pauses end the give-up time at once when MarkPeerGone() has been
// called (a peer that can no longer answer need not be retried for
// 5000 ms), and after a few pauses within one call.
void StartInput();
void MarkPeerGone();
// Starts the waiting budget of one export call: beyond a few retry pauses
// the clock jumps past the give-up time.
void BeginCall();
// Closes, unloads and checks that no handle and no allocation remain.
void FinishInput();

// Runs Init and then up to `maxCalls` export calls chosen by the input
// (captures in both forms, beeps, finger checks, descriptions, serial
// numbers, settings, Close and Init again), checking each answer.
void RunScript(FuzzInput& in, int maxCalls);

// LIVESCAN_GetDesc and LIVESCAN_GetDeviceSerialNumber against the
// information block the library holds.
void CheckDescription();
void CheckSerialNumber();

// One capture through the export, with the checks above; returns its result.
int CaptureChecked(bool asBmp, std::uint8_t* image);

// A few sensor records a real device could report: 256 x 360 at 500 dpi,
// the keystone sensor, FPC1011C-like, low resolutions that resample,
// frames to centre and to crop.
DeviceParams CannedParams(std::uint8_t which);
// A canned record, or one with a single field replaced by input bytes, or
// 28 bytes of input, as the control byte `control` chooses.
DeviceParams ParamsFromInput(FuzzInput& in, std::uint8_t control);

// Fills `n` bytes from a pattern seeded by one input byte, after as many
// raw input bytes as the next input byte says; scrubbed.
void FrameBytesFromInput(FuzzInput& in, std::uint8_t* out, std::size_t n);

}  // namespace livescan::fuzz
