// The device watch: a udev monitor on udev's own announcements (sent once
// its rules have run, so that a node that arrives already admits whom the
// rules admit), filtered on the classes the lists are made of, its socket
// under poll beside the caller's stop.
//
// An announcement that something came (a block device, a scsi_generic or
// hidraw node) makes the watch list its classes again and report what is
// new or changed; one that something went reports every interface at or
// below it (a USB device takes its interfaces with it) as removed, from what
// was reported, since its sysfs entries are gone by then. An interface that
// comes and goes before the watch has read the announcement of its coming
// is not reported. When announcements were lost (the socket's buffer ran
// over), the watch lists every class again. Where no monitor can be had, the
// watch is the seam's relisting one. Where no udev daemon runs (a container
// without one), a monitor can be had but nobody announces anything, and the
// watch reports its first look alone.
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/linux_lists.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_poll.h"
#include "platform/relisting_watch.h"

namespace livescan::linux_backend {

namespace {

constexpr InterfaceClass kClasses[] = {InterfaceClass::Disk, InterfaceClass::CdRom, InterfaceClass::Hid};
constexpr ClassMask kStorageClasses = ClassBit(InterfaceClass::Disk) | ClassBit(InterfaceClass::CdRom);

struct LinuxWatch {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int fd = -1;
    WatchBook book;
    RelistingWatch* relisting = nullptr;  // where there is no monitor

    ~LinuxWatch() {
        delete relisting;
        if (monitor != nullptr) udev_monitor_unref(monitor);
        if (context != nullptr) udev_unref(context);
    }
};

// The classes whose lists an announcement for `subsystem` may change.
ClassMask ClassesOf(const char* subsystem) {
    if (subsystem == nullptr) return 0;
    if (std::strcmp(subsystem, "block") == 0 || std::strcmp(subsystem, "scsi_generic") == 0) return kStorageClasses;
    if (std::strcmp(subsystem, "hidraw") == 0) return ClassBit(InterfaceClass::Hid);
    return 0;
}

// True when the device at `gone` held the interface keyed `key`: the same
// device, one above it, or one below it (a storage interface's node).
bool GoneWith(const std::string& key, const std::string& gone) {
    if (key == gone) return true;
    const auto below = [](const std::string& inner, const std::string& outer) {
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
    };
    return below(key, gone) || below(gone, key);
}

// The classes in `classes` as udev lists them now; `looked` gets those
// listed whole.
std::vector<WatchedInterface> Look(udev* context, ClassMask classes, ClassMask& looked) {
    std::vector<WatchedInterface> now;
    looked = 0;
    for (InterfaceClass cls : kClasses) {
        if ((classes & ClassBit(cls)) == 0) continue;
        std::vector<WatchedInterface> seen;
        if (!ListKeyed(context, cls, seen)) continue;
        now.insert(now.end(), seen.begin(), seen.end());
        looked |= ClassBit(cls);
    }
    return now;
}

// Lists the classes of `relist` again, if any, and reports the difference.
void LookAgain(LinuxWatch& watch, ClassMask& relist) {
    if (relist == 0) return;
    ClassMask looked = 0;
    const std::vector<WatchedInterface> now = Look(watch.context, relist, looked);
    watch.book.Reconcile(now, looked);
    relist = 0;
}

// Reads every announcement waiting and turns it into events, in their
// order: arrivals in a row are looked at once, before the removal that
// follows them.
void TakeAnnouncements(LinuxWatch& watch) {
    ClassMask relist = 0;
    for (;;) {
        errno = 0;
        udev_device* device = udev_monitor_receive_device(watch.monitor);
        if (device == nullptr) {
            if (errno == ENOBUFS) relist = kEveryClass;  // some were lost: look at everything
            if (errno == EINTR) continue;
            break;
        }
        const char* action = udev_device_get_action(device);
        const char* syspath = udev_device_get_syspath(device);
        const bool removed = action != nullptr && syspath != nullptr && std::strcmp(action, "remove") == 0;
        const ClassMask classes = ClassesOf(udev_device_get_subsystem(device));
        std::string gone;
        try {
            if (removed) gone = syspath;
        } catch (...) {
            udev_device_unref(device);
            throw;
        }
        udev_device_unref(device);
        if (!removed) {
            relist |= classes;
            continue;
        }
        LookAgain(watch, relist);
        watch.book.RemoveWhere([&](const std::string& key) { return GoneWith(key, gone); });
    }
    LookAgain(watch, relist);
}

bool StartMonitor(LinuxWatch& watch) {
    watch.context = udev_new();
    if (watch.context == nullptr) return false;
    watch.monitor = udev_monitor_new_from_netlink(watch.context, "udev");
    if (watch.monitor == nullptr) return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(watch.monitor, "block", "disk") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(watch.monitor, "scsi_generic", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(watch.monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(watch.monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(watch.monitor) < 0) {
        return false;
    }
    watch.fd = udev_monitor_get_fd(watch.monitor);
    return watch.fd >= 0;
}

}  // namespace

void* LinuxPlatform::OpenDeviceWatch() {
    auto* watch = new (std::nothrow) LinuxWatch();
    if (watch == nullptr) return nullptr;
    if (!StartMonitor(*watch)) {
        if (watch->monitor != nullptr) udev_monitor_unref(watch->monitor);
        watch->monitor = nullptr;
        watch->relisting = NewRelistingWatch(*this);
        if (watch->relisting != nullptr) return watch;
        delete watch;
        return nullptr;
    }
    try {
        // Listening before looking: what changes after the look is
        // announced, and what changed before it is in it.
        ClassMask looked = 0;
        watch->book.Begin(Look(watch->context, kEveryClass, looked));
        return watch;
    } catch (const std::bad_alloc&) {
        delete watch;
        return nullptr;
    }
}

IoStatus LinuxPlatform::NextDeviceEvent(void* handle, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) {
    auto* watch = static_cast<LinuxWatch*>(handle);
    if (watch == nullptr) return IoStatus::Failed;
    if (watch->relisting != nullptr) return watch->relisting->Next(timeoutMs, stop, event);
    const std::uint64_t deadline = DeadlineOf(timeoutMs);
    try {
        for (;;) {
            // A raised stop wins over an event waiting: the caller is going.
            if (StopRaised(stop)) return IoStatus::Cancelled;
            if (watch->book.Take(event)) return IoStatus::Done;
            switch (WaitReady(watch->fd, POLLIN, Fd(stop), timeoutMs == 0 ? NowMs() : deadline)) {
            case Ready::Yes: TakeAnnouncements(*watch); break;
            case Ready::TimedOut: return IoStatus::TimedOut;
            case Ready::Stopped: return IoStatus::Cancelled;
            case Ready::HungUp:
            case Ready::Failed: return IoStatus::Failed;
            }
        }
    } catch (const std::bad_alloc&) {
        return IoStatus::Failed;
    }
}

void LinuxPlatform::CloseDeviceWatch(void* handle) {
    delete static_cast<LinuxWatch*>(handle);
}

}  // namespace livescan::linux_backend
