#include "readers/teardown.h"

#include "readers/cancel_signal.h"
#include "readers/handles.h"
#include "readers/preview_stream.h"
#include "readers/reader.h"
#include "readers/reader_watch.h"

namespace livescan::readers {

void CloseEveryHandle() {
    HandleTable& table = HandleTable::Instance();
    StopAllWatches();
    for (auto& [handle, object] : table.All(HandleKind::Watch)) {
        std::shared_ptr<void> removed;
        table.Remove(HandleKind::Watch, handle, removed);
    }
    for (auto& [handle, object] : table.All(HandleKind::Reader)) {
        std::shared_ptr<void> removed;
        if (table.Remove(HandleKind::Reader, handle, removed) == HandleLookup::Found) {
            CloseReader(*std::static_pointer_cast<Reader>(removed));
        }
    }
    for (auto& [handle, object] : table.All(HandleKind::Cancel)) {
        std::shared_ptr<void> removed;
        if (table.Remove(HandleKind::Cancel, handle, removed) == HandleLookup::Found) {
            std::static_pointer_cast<CancelSignal>(removed)->Raise();
        }
    }
    // What the streams' threads still hold (their reader's session) goes
    // before the caller tears the platform down.
    WaitStreamThreadsEnded(5000);
}

}  // namespace livescan::readers
