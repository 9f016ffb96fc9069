// The transports a session tries when it opens a device, in their order:
// the mass-storage form first, the HID form only when no mass-storage
// device of the maker passes. A new transport is one more table here.
#pragma once

#include <array>

#include "device/transport.h"

namespace livescan {

using TransportOrder = std::array<const Transport*, 2>;

const TransportOrder& Transports();

}  // namespace livescan
