// The HID transport: the first HID interface of the maker's vendor and
// product identifiers (hid_link.h), identified over commands 5 and 0, and
// frames, beeps and the finger query over the HID command exchange. An open
// replaces its link, a Close releases it at once, and a retry tries the
// same link again.
#pragma once

#include "device/transport.h"

namespace livescan {

const Transport& HidTransport();

}  // namespace livescan
