// The HID transport: frames, beeps and the finger query over the HID
// command exchange.
#pragma once

#include "device/transport.h"

namespace livescan {

const Transport& HidTransport();

// The finger query of command 2 on `links.hid`; with no HID link open,
// there is nobody to ask. The device answers with a positive status for a
// finger and -5 for none.
FingerAnswer AskFingerOfHidLink(const DeviceLinks& links);

}  // namespace livescan
