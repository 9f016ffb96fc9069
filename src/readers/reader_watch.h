// Hot-plug: the watcher thread follows the interfaces the library looks at,
// identifies each one that arrives and tells every registered watch of the
// readers that arrive and are removed. A removed reader that is open here
// ends its calls with LSX_ERR_REMOVED and lets its device go, so that it can
// be opened again once it is back.
//
// The thread runs while any watch is registered; all callbacks run on it.
#pragma once

#include <atomic>
#include <memory>

#include "livescan_ex.h"
#include "readers/deadline.h"

namespace livescan::readers {

struct Watch {
    LSX_WatchCallback callback = nullptr;
    void* context = nullptr;
    std::atomic<bool> stopped{false};
    bool announced = false;  // the watcher's thread has told it of the readers present
};

// Registers `watch`; starts the watcher's thread if it is not running.
// LSX_OK or LSX_ERR_MEMORY.
int StartWatching(const std::shared_ptr<Watch>& watch);
// No more events for `watch`; waits up to `deadline` for its callback in
// progress (LSX_ERR_TIMEOUT when it had not returned). From that callback
// itself: LSX_OK with an immediate deadline, else LSX_ERR_REENTRANT, without
// waiting either way.
int StopWatching(const std::shared_ptr<Watch>& watch, const Deadline& deadline);

// For tests: stops every watch and waits for the watcher's thread to end.
void StopAllWatches();

}  // namespace livescan::readers
