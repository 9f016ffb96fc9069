/*
 * Builds the tone curve at construction and shuts the session down at destruction.
 */
#include "capture/capture_context.h"

#include "capture/session.h"
#include "capture/tone_settings.h"

namespace livescan {

// The captured this stays valid because the context cannot be copied or moved.
CaptureContext::CaptureContext() : linkGuard([this] { RecoverLinkGuard(*this); }) {
    UpdateToneCurve(*this, true);
}

CaptureContext::~CaptureContext() {
    ShutdownSession(*this);
}

}  // namespace livescan
