#include <libudev.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/linux/linux_lists.h"
#include "platform/linux/linux_nodes.h"
#include "platform/linux/linux_platform.h"
#include "platform/thread_cancel.h"

namespace livescan::linux_backend {

namespace {

constexpr const char* kScsiTypeDisk = "0";
constexpr const char* kScsiTypeCdRom = "5";

constexpr char kNoGenericNode[] =
    "its SCSI device has no scsi_generic node, through which the library sends its commands: load the sg driver "
    "(sudo modprobe sg; to load it at each boot: echo sg | sudo tee /etc/modules-load.d/sg.conf)";
constexpr char kNoHidrawNode[] = "udev knows no node for this hidraw device";

struct InterfaceList {
    std::vector<InterfaceEntry> entries;
};

std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    std::string text = value != nullptr ? value : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A USB identifier attribute: at most 4 hex digits.
bool Hex16(const std::string& text, std::uint16_t& value) {
    if (text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

// The USB device above `device`: its identifiers and serial number, as far
// as sysfs has them.
UsbIdentity UsbAbove(udev_device* device) {
    UsbIdentity usb;
    udev_device* parent = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (parent == nullptr) return usb;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    if (!Hex16(Attribute(parent, "idVendor"), vendor) || !Hex16(Attribute(parent, "idProduct"), product)) return usb;
    usb.vendor = vendor;
    usb.product = product;
    usb.serial = Attribute(parent, "serial");
    return usb;
}

// The scsi_generic node of the SCSI device `scsi`: the commands go there,
// where an unprivileged user may send them once the node admits him.
std::string GenericNode(udev* context, udev_device* scsi) {
    std::string node;
    udev_enumerate* children = udev_enumerate_new(context);
    if (children == nullptr) return node;
    udev_enumerate_add_match_parent(children, scsi);
    udev_enumerate_add_match_subsystem(children, "scsi_generic");
    if (udev_enumerate_scan_devices(children) == 0) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children)) {
            udev_device* sg = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (sg == nullptr) continue;
            const char* devnode = udev_device_get_devnode(sg);
            if (devnode != nullptr && node.empty()) node = devnode;
            udev_device_unref(sg);
        }
    }
    udev_enumerate_unref(children);
    return node;
}

// Block devices of the SCSI type: their SCSI device's scsi_generic node.
// One without it (the sg driver not loaded) is listed without a node.
bool ListStorage(udev* context, InterfaceClass cls, std::vector<WatchedInterface>& list) {
    const char* scsiType = cls == InterfaceClass::CdRom ? kScsiTypeCdRom : kScsiTypeDisk;
    udev_enumerate* disks = udev_enumerate_new(context);
    if (disks == nullptr) return false;
    udev_enumerate_add_match_subsystem(disks, "block");
    udev_enumerate_add_match_property(disks, "DEVTYPE", "disk");
    const bool scanned = udev_enumerate_scan_devices(disks) == 0;
    if (scanned) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(disks)) {
            udev_device* disk = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (disk == nullptr) continue;
            udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(disk, "scsi", "scsi_device");
            const char* scsiPath = scsi != nullptr ? udev_device_get_syspath(scsi) : nullptr;
            if (scsiPath != nullptr && Attribute(scsi, "type") == scsiType) {
                WatchedInterface listed;
                listed.key = scsiPath;
                listed.entry.kind = cls;
                listed.entry.node = GenericNode(context, scsi);
                listed.entry.usb = UsbAbove(scsi);
                if (listed.entry.node.empty()) listed.entry.noNode = kNoGenericNode;
                list.push_back(std::move(listed));
            }
            udev_device_unref(disk);
        }
    }
    udev_enumerate_unref(disks);
    return scanned;
}

// hidraw nodes, with the identifiers of their hid device.
bool ListHid(udev* context, std::vector<WatchedInterface>& list) {
    udev_enumerate* nodes = udev_enumerate_new(context);
    if (nodes == nullptr) return false;
    udev_enumerate_add_match_subsystem(nodes, "hidraw");
    const bool scanned = udev_enumerate_scan_devices(nodes) == 0;
    if (scanned) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(nodes)) {
            udev_device* node = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (node == nullptr) continue;
            WatchedInterface listed;
            listed.key = udev_list_entry_get_name(entry);
            listed.entry.kind = InterfaceClass::Hid;
            const char* devnode = udev_device_get_devnode(node);
            if (devnode != nullptr) listed.entry.node = devnode;
            if (listed.entry.node.empty()) listed.entry.noNode = kNoHidrawNode;
            if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr)) {
                const char* hidId = udev_device_get_property_value(hid, "HID_ID");
                std::uint16_t vendor = 0;
                std::uint16_t product = 0;
                if (hidId != nullptr && ParseHidId(hidId, vendor, product)) {
                    listed.entry.usb.vendor = vendor;
                    listed.entry.usb.product = product;
                }
            }
            list.push_back(std::move(listed));
            udev_device_unref(node);
        }
    }
    udev_enumerate_unref(nodes);
    return scanned;
}

}  // namespace

bool ListKeyed(udev* context, InterfaceClass cls, std::vector<WatchedInterface>& listed) {
    return cls == InterfaceClass::Hid ? ListHid(context, listed) : ListStorage(context, cls, listed);
}

void* LinuxPlatform::OpenInterfaceList(InterfaceClass cls) {
    auto* list = new (std::nothrow) InterfaceList();
    if (list == nullptr) return nullptr;
    udev* context = udev_new();
    bool listed = false;
    if (context != nullptr) {
        try {
            std::vector<WatchedInterface> keyed;
            listed = ListKeyed(context, cls, keyed);
            for (WatchedInterface& one : keyed) list->entries.push_back(std::move(one.entry));
        } catch (const ThreadCancelled&) {
            // Cancelled in the midst of udev's reading: the context goes
            // with the list, and the thread's unwinding goes on.
            udev_unref(context);
            CloseInterfaceList(list);
            throw;
        } catch (...) {
            listed = false;  // no memory for the list
        }
        udev_unref(context);
    }
    if (!listed) {
        CloseInterfaceList(list);
        return nullptr;
    }
    return list;
}

ListStep LinuxPlatform::ListInterface(void* handle, std::uint32_t index, InterfaceEntry& entry) {
    auto* list = static_cast<InterfaceList*>(handle);
    if (list == nullptr || index >= list->entries.size()) return ListStep::End;
    const InterfaceEntry& listed = list->entries[index];
    try {
        entry = listed;
    } catch (...) {
        return ListStep::ClassDone;  // no memory for the entry
    }
    return listed.node.empty() ? ListStep::Skip : ListStep::Found;
}

void LinuxPlatform::CloseInterfaceList(void* handle) {
    delete static_cast<InterfaceList*>(handle);
}

}  // namespace livescan::linux_backend
