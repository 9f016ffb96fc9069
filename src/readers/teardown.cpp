#include "readers/teardown.h"

#include "readers/cancel_signal.h"
#include "readers/handles.h"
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
}

}  // namespace livescan::readers
