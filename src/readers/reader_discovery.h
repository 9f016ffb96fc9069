// Finding readers: the interfaces the library looks at, in the order
// LIVESCAN_Init does (disks, CD-ROMs, then HID), and a probe that opens one
// free interface, identifies the device behind it and lets it go again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/transport.h"
#include "platform/platform.h"
#include "readers/reader_description.h"

namespace livescan::readers {

// Every listed interface with a node, in the library's order. A class whose
// list cannot be had is left out.
std::vector<InterfaceEntry> ListedInterfaces();

// The transport that serves interfaces of `kind`.
const Transport& TransportFor(InterfaceClass kind);

// True while `node` is listed among the interfaces of `kind`.
bool InterfaceListed(InterfaceClass kind, const std::string& node);

// What a probe of one interface found.
enum class ProbeResult {
    Reader,     // a reader of the maker: `description` is filled
    NotReader,  // not the maker's, or its identification or record was refused
    Held,       // another session holds it
};

// Opens the device at `entry` (claimed for the probe meanwhile), identifies
// it and releases it. Runs under the calling thread's operation bound.
ProbeResult ProbeInterface(const InterfaceEntry& entry, ReaderDescription& description);

}  // namespace livescan::readers
