// Master prints kept between processes, so that a finger is grown once per
// machine rather than once per process: a file per finger in the user's
// cache folder (XDG_CACHE_HOME or ~/.cache on Linux, LOCALAPPDATA on
// Windows, then livescan/fingers), or the folder LIVESCAN_SIM_CACHE names;
// LIVESCAN_SIM_CACHE=off keeps none.
//
// A file is named for its seed and for the finger generator's own sources
// (a digest the build computes), so that a print made by other code is
// never looked at. It is taken only when it is whole and exactly what this
// build would grow: its header names its seed, size and a digest of what
// this build draws for the finger before growing it (DrawnDigest, which
// includes the field the ridges grow along, through this build's
// mathematical functions), its ridges carry a checksum, and every value
// must lie within -1 .. 1. Anything else is a miss, and the print is grown
// and written anew. Files are written whole under a name of their own and
// renamed into place, so that processes may read and write at once; the
// least recently used beyond kKeptPrints are removed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/master_print.h"

namespace livescan::sim {

// The master print of `seed`, for any thread: held in this process for
// later calls (the last few used), else from the folder of prints, else made
// (MakeMasterPrint) and written there. Two threads asking for one finger
// at once get the print made once.
std::shared_ptr<const MasterPrint> MasterPrintFor(std::uint32_t seed);

// Holds the master print of `seed` when it is held already or the folder of
// prints has it, in about a millisecond; never makes one. False when it is
// not held.
bool PreloadMasterPrint(std::uint32_t seed);

// Whether this process holds the master print of `seed` (or is making it).
bool MasterPrintHeld(std::uint32_t seed);

// Lets go of the prints this process holds, for benchmarks and tests that
// time or check a first use.
void ForgetMasterPrints();

// Prints kept in one folder, about 0.8 MB each.
constexpr int kKeptPrints = 32;

// The folder prints are kept in, made if need be; empty when they are not
// kept (LIVESCAN_SIM_CACHE=off, or no folder can be had or made).
std::string MasterPrintCacheFolder();

// The master print of `seed` from `folder`, when a file there holds what
// MakeMasterPrint(seed) gives in this build; nullopt otherwise.
std::optional<MasterPrint> LoadCachedMasterPrint(const std::string& folder, std::uint32_t seed);

// Writes `print`, the master print of `seed`, into `folder` and removes the
// least recently used prints beyond kKeptPrints; false when it could not be
// written.
bool StoreCachedMasterPrint(const std::string& folder, std::uint32_t seed, const MasterPrint& print);

// The file name of seed's print in a folder.
std::string CachedMasterPrintName(std::uint32_t seed);

}  // namespace livescan::sim
