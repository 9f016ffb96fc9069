// The process-wide session: the capture context built when the library is
// loaded and destroyed when it is unloaded, and the gate every export call
// passes on its way in.
#pragma once

#include "capture/capture_context.h"

namespace livescan {

// The process-wide session.
CaptureContext& TheContext();

// What unload does: closes the session to new calls and, when no call is
// inside, releases everything. False, with the session left as it is and
// closed, when a call is still inside: unload waits for none. Either way
// only ResetProcessState brings a session back.
bool UnloadProcessState();

// Releases everything the session holds, as unload does, and builds it anew
// as load does. For tests and tools that run many sessions in one process.
void ResetProcessState();

// One export call on the process-wide session, from entry to return. The
// first call keeps the library loaded until the process ends. Unload closes
// the session to new calls and tears it down only when none is inside (else
// leaves it to the system); ResetProcessState waits until they have
// returned. A host thread still in a capture, a beep or a finger check never
// meets a session being destroyed. A call whose thread ended inside it
// (killed, never to return) is no longer counted once the gate finds it so.
// A call made while the session is closed is refused (Entered() false) and
// must not touch the session.
class SessionCall {
public:
    SessionCall();
    ~SessionCall();
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;
    bool Entered() const { return entered_; }

private:
    int place_ = -1;  // where the gate recorded the call with its thread; -1: counted only
    bool entered_ = false;
};

}  // namespace livescan
