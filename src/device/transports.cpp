#include "device/transports.h"

#include "device/hid_transport.h"
#include "device/storage_transport.h"

namespace livescan {

const TransportOrder& Transports() {
    static const TransportOrder order = {&StorageTransport(), &HidTransport()};
    return order;
}

}  // namespace livescan
