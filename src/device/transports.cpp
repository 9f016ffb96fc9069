#include "device/transports.h"

#include "device/hid_transport.h"
#include "device/storage_transport.h"

namespace livescan {

const TransportOrder& Transports() {
    static const Transport* const tables[] = {&StorageTransport(), &HidTransport()};
    static const TransportOrder order{tables, sizeof tables / sizeof tables[0]};
    return order;
}

}  // namespace livescan
