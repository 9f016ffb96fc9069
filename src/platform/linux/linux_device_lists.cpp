#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/thread_cancel.h"

namespace livescan::linux_backend {

namespace {

constexpr const char* kScsiTypeDisk = "0";
constexpr const char* kScsiTypeCdRom = "5";

struct ListedInterface {
    std::string path;  // the node to open: /dev/sgN or /dev/hidrawN
    std::uint32_t devInst;
};

struct InterfaceList {
    std::vector<ListedInterface> entries;
};

// The parent identifiers of the storage interfaces of the lists now open,
// by devInst: the seam asks for one with the devInst alone.
std::mutex parentsGuard;
std::uint32_t nextDevInst = 0;
std::map<std::uint32_t, std::string>& Parents() {
    static auto* parents = new std::map<std::uint32_t, std::string>();  // never destroyed, like the platform
    return *parents;
}

std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    std::string text = value != nullptr ? value : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The USB device above `device` as Windows names it:
// "USB\VID_5A3C&PID_0101\<serial>", the serial being the device's own or,
// without one, its place on the bus ("1-4"). Empty without a USB device.
std::string UsbParentId(udev_device* device) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb == nullptr) return {};
    const std::string vendor = Attribute(usb, "idVendor");
    const std::string product = Attribute(usb, "idProduct");
    if (vendor.empty() || product.empty() || vendor.size() > 4 || product.size() > 4) return {};
    char* end = nullptr;
    const unsigned long v = std::strtoul(vendor.c_str(), &end, 16);
    if (*end != '\0') return {};
    const unsigned long p = std::strtoul(product.c_str(), &end, 16);
    if (*end != '\0') return {};
    std::string serial = Attribute(usb, "serial");
    if (serial.empty()) {
        const char* sysname = udev_device_get_sysname(usb);
        serial = sysname != nullptr ? sysname : "";
    }
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04lX&PID_%04lX\\", v, p);
    return id + serial;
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

void AddEntry(InterfaceList& list, std::string path, std::string parentId) {
    std::lock_guard<std::mutex> hold(parentsGuard);
    const std::uint32_t devInst = nextDevInst++;
    if (!parentId.empty()) Parents()[devInst] = std::move(parentId);
    list.entries.push_back(ListedInterface{std::move(path), devInst});
}

// Block devices of the SCSI type: their SCSI device's scsi_generic node.
// An interface without one (the sg driver not loaded) is listed with an
// empty path: it is passed over like a detail record that cannot be read.
bool ListStorage(udev* context, const char* scsiType, InterfaceList& list) {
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
            if (scsi != nullptr && Attribute(scsi, "type") == scsiType) {
                AddEntry(list, GenericNode(context, scsi), UsbParentId(scsi));
            }
            udev_device_unref(disk);
        }
    }
    udev_enumerate_unref(disks);
    return scanned;
}

bool ListHid(udev* context, InterfaceList& list) {
    udev_enumerate* nodes = udev_enumerate_new(context);
    if (nodes == nullptr) return false;
    udev_enumerate_add_match_subsystem(nodes, "hidraw");
    const bool scanned = udev_enumerate_scan_devices(nodes) == 0;
    if (scanned) {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(nodes)) {
            udev_device* node = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (node == nullptr) continue;
            const char* devnode = udev_device_get_devnode(node);
            AddEntry(list, devnode != nullptr ? devnode : "", {});
            udev_device_unref(node);
        }
    }
    udev_enumerate_unref(nodes);
    return scanned;
}

}  // namespace

void* LinuxPlatform::OpenInterfaceList(InterfaceClass cls) {
    auto* list = new (std::nothrow) InterfaceList();
    if (list == nullptr) return nullptr;
    udev* context = udev_new();
    bool listed = false;
    if (context != nullptr) {
        try {
            switch (cls) {
            case InterfaceClass::Disk: listed = ListStorage(context, kScsiTypeDisk, *list); break;
            case InterfaceClass::CdRom: listed = ListStorage(context, kScsiTypeCdRom, *list); break;
            case InterfaceClass::Hid: listed = ListHid(context, *list); break;
            }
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
    const ListedInterface& listed = list->entries[index];
    if (listed.path.empty()) return ListStep::Skip;
    try {
        entry.path = listed.path;
    } catch (...) {
        return ListStep::ClassDone;  // no memory for the path
    }
    entry.devInst = listed.devInst;
    return ListStep::Found;
}

void LinuxPlatform::CloseInterfaceList(void* handle) {
    auto* list = static_cast<InterfaceList*>(handle);
    if (list == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(parentsGuard);
        for (const ListedInterface& listed : list->entries) Parents().erase(listed.devInst);
    }
    delete list;
}

bool LinuxPlatform::ParentDeviceId(std::uint32_t devInst, std::string& id) {
    std::lock_guard<std::mutex> hold(parentsGuard);
    auto it = Parents().find(devInst);
    if (it == Parents().end() || it->second.empty()) return false;
    try {
        id = it->second;
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace livescan::linux_backend
