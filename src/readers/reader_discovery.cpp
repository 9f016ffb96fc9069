#include "readers/reader_discovery.h"

#include "capture/frame_buffers.h"
#include "device/hid_transport.h"
#include "device/interface_claims.h"
#include "device/maker_marks.h"
#include "device/sensor_identity.h"
#include "device/storage_link.h"
#include "device/storage_transport.h"

namespace livescan::readers {

std::vector<InterfaceEntry> ListedInterfaces() {
    Platform& os = Os();
    std::vector<InterfaceEntry> entries;
    for (InterfaceClass kind : {InterfaceClass::Disk, InterfaceClass::CdRom, InterfaceClass::Hid}) {
        void* list = os.OpenInterfaceList(kind);
        if (list == nullptr) continue;
        for (std::uint32_t index = 0;; ++index) {
            InterfaceEntry entry;
            const ListStep step = os.ListInterface(list, index, entry);
            if (step == ListStep::End || step == ListStep::ClassDone) break;
            if (step == ListStep::Found && !entry.node.empty()) {
                entry.kind = kind;
                entries.push_back(std::move(entry));
            }
        }
        os.CloseInterfaceList(list);
    }
    return entries;
}

const Transport& TransportFor(InterfaceClass kind) {
    return kind == InterfaceClass::Hid ? HidTransport() : StorageTransport();
}

bool InterfaceListed(InterfaceClass kind, const std::string& node) {
    Platform& os = Os();
    void* list = os.OpenInterfaceList(kind);
    // A list that cannot be had says nothing of the device: it is taken as
    // present, and its failing commands tell the rest.
    if (list == nullptr) return true;
    bool listed = false;
    for (std::uint32_t index = 0; !listed; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        listed = step == ListStep::Found && entry.node == node;
    }
    os.CloseInterfaceList(list);
    return listed;
}

ProbeResult ProbeInterface(const InterfaceEntry& entry, ReaderDescription& description) {
    // A HID device the list names as another's is not opened at all, as the
    // HID open would refuse it by its attributes.
    if (entry.kind == InterfaceClass::Hid && entry.usb.vendor && entry.usb.product &&
        (*entry.usb.vendor != kHidVendorId || *entry.usb.product != kHidProductId)) {
        return ProbeResult::NotReader;
    }
    // The probe's claim names it by this frame of the call.
    const int probe = 0;
    const void* holder = &probe;
    if (!ClaimInterface(entry.node, holder, ClaimKind::Probe)) return ProbeResult::Held;
    SensorIdentity identity;
    const Transport& transport = TransportFor(entry.kind);
    const DeviceOpening opening =
        transport.open(DeviceSearch{identity, [](const SensorIdentity& id) { return FitsPipeline(id.params); },
                                    [&entry](const InterfaceEntry& listed) { return listed.node == entry.node; }});
    ProbeResult result = ProbeResult::NotReader;
    if (opening.link != nullptr) {
        const bool viaProxy =
            entry.kind != InterfaceClass::Hid && static_cast<StorageLink*>(opening.link)->viaProxy != 0;
        description = Describe(identity, entry, viaProxy);
        transport.release(opening.link);
        result = ProbeResult::Reader;
    }
    SettleClaims(holder);
    return result;
}

}  // namespace livescan::readers
