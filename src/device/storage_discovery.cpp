#include "device/storage_discovery.h"

#include "device/sensor_identity.h"
#include "device/storage_identification.h"
#include "device/storage_link.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

// Searches one interface class. Sets `listFailed` when the list cannot be had.
StorageLink* SearchClass(InterfaceClass cls, SensorIdentity& identity, const SensorAcceptor& accept, bool& listFailed) {
    Platform& os = Os();
    void* list = os.OpenInterfaceList(cls);
    if (list == nullptr) {
        listFailed = true;
        return nullptr;
    }
    StorageLink* accepted = nullptr;
    StorageLink* link = nullptr;
    // Cancelled in a wait for a candidate, the thread leaves nothing open.
    UndoUnlessKept undo([&] {
        ReleaseStorageLink(link);
        os.CloseInterfaceList(list);
    });
    for (std::uint32_t index = 0; accepted == nullptr; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        if (step == ListStep::Skip) continue;
        link = OpenStorageLink(entry.path.c_str());
        if (link == nullptr) continue;
        // A maker's device recognised by its parent is never sent an INQUIRY.
        if (!CheckParentVendorId(entry.devInst) && !CheckInquiryVendor(link)) {
            ReleaseStorageLink(link);
            link = nullptr;
            continue;
        }
        if (IdentifyStorageSensor(link, identity) != StorageIdentification::Identified || !accept(identity)) {
            ReleaseStorageLink(link);
            link = nullptr;
            continue;
        }
        accepted = link;
    }
    undo.Keep();
    os.CloseInterfaceList(list);
    return accepted;
}

}  // namespace

StorageLink* FindStorageDevice(SensorIdentity& identity, const SensorAcceptor& accept) {
    for (InterfaceClass cls : {InterfaceClass::Disk, InterfaceClass::CdRom}) {
        bool listFailed = false;
        StorageLink* link = SearchClass(cls, identity, accept, listFailed);
        if (link != nullptr) return link;
        if (listFailed) return nullptr;
    }
    return nullptr;
}

}  // namespace livescan
