// A command for the sg driver's asynchronous form (the request written to
// the node, its answer read back once poll says it is there), and what its
// answer comes to.
#pragma once

#include <scsi/sg.h>

#include <cstdint>

#include "platform/platform.h"

namespace livescan::linux_backend {

constexpr unsigned char kSenseBytes = 32;

// Fills `header` for `request` from all zero, with `sense` as the sense
// area. The data pointer is the caller's own area (null when there is
// none); the kernel's time limit is `limitMs`.
void BuildSgRequest(const ScsiRequest& request, std::uint32_t limitMs, unsigned char* sense, sg_io_hdr_t& header);

// What a request the driver `completed` came to, from the header it
// returned: Done only when the device, the host adapter and the driver all
// report no error (SCSI status good: a CHECK CONDITION is Failed); `moved`
// then gets the bytes moved, the length asked less the residue, never more
// than asked. A command the kernel ended at its time limit is TimedOut.
IoStatus SgOutcome(bool completed, const sg_io_hdr_t& returned, std::uint32_t asked, std::uint32_t& moved);

// The time limit the kernel is given: the command's own, or the caller's
// wait when that is shorter, so that a command the device does not end is
// ended by the kernel no later than the caller stops waiting for it.
std::uint32_t SgLimitMs(std::uint32_t timeoutSeconds, std::uint32_t waitMs);

// A number for the next request, never -1 (which asks for any answer) nor
// 0: each request on a node is told from the others by it.
int NextPackId();

}  // namespace livescan::linux_backend
