// The transports a session tries when it opens a device, in their order:
// the mass-storage form first, the HID form only when no mass-storage
// device of the maker passes. A new transport is one more entry in
// transports.cpp.
#pragma once

#include <cstddef>

#include "device/transport.h"

namespace livescan {

struct TransportOrder {
    const Transport* const* tables;
    std::size_t count;

    const Transport* const* begin() const { return tables; }
    const Transport* const* end() const { return tables + count; }
    const Transport* back() const { return tables[count - 1]; }
};

const TransportOrder& Transports();

}  // namespace livescan
