// Opening, closing, retrying and waiting: the rules of the capture session.
#pragma once

#include <cstdint>

namespace livescan {

struct CaptureContext;

// 1 when a storage link is open afterwards (new or counted), 0 when none found.
int OpenStorage(CaptureContext& context, bool reinit);
// Counts one open down; at zero (with `stop`: after a 200 ms wait) releases
// the link. Always 1.
int CloseStorage(CaptureContext& context, bool stop);
// Unload: counts down as Close does (stopping and waiting 200 ms at zero),
// then releases the storage link whatever the count and frees the buffers.
void ShutdownSession(CaptureContext& context);
// LIVESCAN_Init: storage first, then HID. 1 or -4.
int SessionInit(CaptureContext& context);
// LIVESCAN_Close. Always 1.
int SessionClose(CaptureContext& context);
// One image, retried for up to 5000 ms with reopening. 1 or -4. `imageMade`
// as CaptureAttempt sets it.
int CaptureWithRetry(CaptureContext& context, std::uint8_t* buffer, bool asBmp, bool* imageMade = nullptr);
// One beep, retried the same way. 1 or -4.
int BeepWithRetry(CaptureContext& context, std::int32_t beepType);
// One finger query: 1 finger present, else the query's result (0, -5, ...);
// -1 once the session is stopped, -9 for an exception.
int GuardedFingerCheck(CaptureContext& context);
// Waits `milliseconds` while dispatching the thread's messages 0 to 136.
// 1 when the time ran out, 0 when a quit message was taken.
int PumpWait(std::uint32_t milliseconds);
// Rebuilds the tone curve from brightness and contrast; with `reset` first
// puts both back to 128.
void UpdateToneCurve(CaptureContext& context, bool reset);

}  // namespace livescan
