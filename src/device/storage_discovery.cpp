#include "device/storage_discovery.h"

#include "device/maker_marks.h"
#include "device/sensor_identity.h"
#include "device/storage_identification.h"
#include "device/storage_link.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

// Searches one interface class. Sets `listFailed` when the list cannot be had.
StorageLink* SearchClass(InterfaceClass cls, SensorIdentity& identity, const SensorAcceptor& accept,
                         const InterfaceFilter& consider, bool& listFailed) {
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
        if (step == ListStep::Skip || (consider && !consider(entry))) continue;
        link = OpenStorageLink(entry.node.c_str());
        if (link == nullptr) continue;
        // A maker's device recognised by its USB vendor is never sent an INQUIRY.
        if (!UsbVendorIsMakers(entry.usb) && !CheckInquiryVendor(link)) {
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

StorageLink* FindStorageDevice(SensorIdentity& identity, const SensorAcceptor& accept,
                               const InterfaceFilter& consider) {
    for (InterfaceClass cls : {InterfaceClass::Disk, InterfaceClass::CdRom}) {
        bool listFailed = false;
        StorageLink* link = SearchClass(cls, identity, accept, consider, listFailed);
        if (link != nullptr) return link;
        if (listFailed) return nullptr;
    }
    return nullptr;
}

}  // namespace livescan
