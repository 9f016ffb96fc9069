// Discovery of the maker's mass-storage devices among the present disk and
// CD-ROM interfaces.
#pragma once

#include "device/transport.h"

namespace livescan {

struct SensorIdentity;
struct StorageLink;

// The first present maker's device, disk interfaces before CD-ROM ones, that
// passes identification and `accept`, or null. Each candidate is identified
// into `identity`, which holds afterwards what the last candidate identified
// left there. Candidates passed over are released before the next is opened;
// interfaces `consider` refuses (when given) are not opened at all.
StorageLink* FindStorageDevice(SensorIdentity& identity, const SensorAcceptor& accept,
                               const InterfaceFilter& consider = {});

}  // namespace livescan
