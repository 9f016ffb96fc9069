// The interface lists as udev gives them, each interface with the key the
// device watch knows it by: a storage interface's SCSI device's syspath, a
// hidraw node's own.
#pragma once

#include <libudev.h>

#include <vector>

#include "platform/platform.h"
#include "platform/watch_book.h"

namespace livescan::linux_backend {

// Every interface of `cls` udev knows now, in udev's order, as
// OpenInterfaceList lists them. False when the enumeration fails. May throw
// std::bad_alloc.
bool ListKeyed(udev* context, InterfaceClass cls, std::vector<WatchedInterface>& listed);

}  // namespace livescan::linux_backend
