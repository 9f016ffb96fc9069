// The device watch: the configuration manager's notifications of device
// interfaces of the disk, CD-ROM and HID classes arriving and being removed
// (CM_Register_Notification, Windows 8 and later), taken on the system's
// thread pool, queued and waited for beside the caller's stop.
//
// An arrival makes the watch list that class again and report what is new
// or changed; a removal reports the interface of that path as it was
// reported. The function is looked up when a watch is opened rather than
// imported, so that the library still loads on a system without it (Windows
// 7; Wine 8.0, whose cfgmgr32 does not export it); there, and where a class
// cannot be registered, the watch is the seam's relisting one (every
// kWatchRelistMs).
#include <cctype>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/win32_watch.h"

#include "platform/relisting_watch.h"
#include "platform/win32/win32_lists.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

namespace {

constexpr InterfaceClass kClasses[] = {InterfaceClass::Disk, InterfaceClass::CdRom, InterfaceClass::Hid};

}  // namespace

Notifications SystemNotifications() {
    Notifications found;
    HMODULE cfgmgr = GetModuleHandleA("cfgmgr32.dll");
    if (cfgmgr == nullptr) cfgmgr = LoadLibraryA("cfgmgr32.dll");  // loaded for good, as the imports are
    if (cfgmgr == nullptr) return found;
    found.subscribe = reinterpret_cast<RegisterNotification>(
        reinterpret_cast<void (*)()>(GetProcAddress(cfgmgr, "CM_Register_Notification")));
    found.unsubscribe = reinterpret_cast<UnregisterNotification>(
        reinterpret_cast<void (*)()>(GetProcAddress(cfgmgr, "CM_Unregister_Notification")));
    if (found.subscribe == nullptr || found.unsubscribe == nullptr) found = Notifications{};
    return found;
}

namespace {

// Interface paths compare without regard to letter case.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a notification said, as the system's thread handed it over.
struct Announcement {
    bool arrived = false;
    InterfaceClass cls = InterfaceClass::Disk;
    std::string path;
};

struct Win32Watch {
    Win32Platform* platform = nullptr;
    RelistingWatch* relisting = nullptr;  // where there are no notifications
    Notifications calls;
    HCMNOTIFICATION registered[3] = {};
    HANDLE announced = nullptr;  // set when an announcement is queued
    std::mutex guard;            // `queued`, `lost`
    std::vector<Announcement> queued;
    bool lost = false;  // an announcement could not be queued: look at everything
    WatchBook book;

    ~Win32Watch() {
        // Waits for callbacks under way; none begins after.
        for (HCMNOTIFICATION& one : registered) {
            if (one != nullptr) calls.unsubscribe(one);
            one = nullptr;
        }
        if (announced != nullptr) ::CloseHandle(announced);
        delete relisting;
    }
};

DWORD CALLBACK OnNotification(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                              DWORD size) {
    auto* watch = static_cast<Win32Watch*>(context);
    if (action != CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL && action != CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
        return ERROR_SUCCESS;
    }
    if (data == nullptr || data->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE ||
        size < offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) + sizeof(WCHAR)) {
        return ERROR_SUCCESS;
    }
    Announcement announcement;
    announcement.arrived = action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL;
    for (InterfaceClass cls : kClasses) {
        GUID guid;
        if (InterfaceGuid(cls, guid) && IsEqualGUID(guid, data->u.DeviceInterface.ClassGuid)) announcement.cls = cls;
    }
    // The path ends within the record the system gave.
    const WCHAR* link = data->u.DeviceInterface.SymbolicLink;
    const std::size_t room = (size - offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink)) / sizeof(WCHAR);
    std::size_t length = 0;
    while (length < room && link[length] != 0) ++length;
    {
        std::lock_guard<std::mutex> hold(watch->guard);
        try {
            const int bytes =
                WideCharToMultiByte(CP_ACP, 0, link, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
            announcement.path.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
            if (bytes > 0) {
                WideCharToMultiByte(CP_ACP, 0, link, static_cast<int>(length), &announcement.path[0], bytes, nullptr,
                                    nullptr);
            }
            watch->queued.push_back(std::move(announcement));
        } catch (...) {
            watch->lost = true;  // no memory to keep it: the watch looks at everything
        }
    }
    SetEvent(watch->announced);
    return ERROR_SUCCESS;
}

// The classes in `classes` as the system lists them now, keyed by their
// paths in lower case; `looked` gets those listed whole.
std::vector<WatchedInterface> Look(Platform& platform, ClassMask classes, ClassMask& looked) {
    std::vector<WatchedInterface> now;
    looked = 0;
    for (InterfaceClass cls : kClasses) {
        if ((classes & ClassBit(cls)) == 0) continue;
        std::vector<WatchedInterface> seen;
        if (!LookAtClass(platform, cls, seen)) continue;
        for (WatchedInterface& one : seen) {
            if (!one.entry.node.empty()) one.key = Lower(one.entry.node);
            now.push_back(std::move(one));
        }
        looked |= ClassBit(cls);
    }
    return now;
}

// Lists the classes of `relist` again, if any, and reports the difference.
void LookAgain(Win32Watch& watch, ClassMask& relist) {
    if (relist == 0) return;
    ClassMask looked = 0;
    const std::vector<WatchedInterface> now = Look(*watch.platform, relist, looked);
    watch.book.Reconcile(now, looked);
    relist = 0;
}

// Turns the announcements queued into events, in their order: arrivals in a
// row are looked at once, before the removal that follows them.
void TakeAnnouncements(Win32Watch& watch) {
    std::vector<Announcement> taken;
    bool lost = false;
    {
        std::lock_guard<std::mutex> hold(watch.guard);
        taken.swap(watch.queued);
        lost = watch.lost;
        watch.lost = false;
    }
    ClassMask relist = lost ? kEveryClass : 0;
    for (const Announcement& one : taken) {
        if (one.arrived) {
            relist |= ClassBit(one.cls);
            continue;
        }
        LookAgain(watch, relist);
        const std::string gone = Lower(one.path);
        watch.book.RemoveWhere([&](const std::string& key) { return key == gone; });
    }
    LookAgain(watch, relist);
}

bool Subscribe(Win32Watch& watch, const Notifications& calls) {
    watch.calls = calls;
    if (calls.subscribe == nullptr || calls.unsubscribe == nullptr) return false;
    watch.announced = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (watch.announced == nullptr) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof filter;
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        if (!InterfaceGuid(kClasses[i], filter.u.DeviceInterface.ClassGuid)) return false;
        if (watch.calls.subscribe(&filter, &watch, OnNotification, &watch.registered[i]) != CR_SUCCESS) {
            watch.registered[i] = nullptr;
            return false;
        }
    }
    return true;
}

}  // namespace

void* OpenNotifiedWatch(Win32Platform& platform, const Notifications& calls) {
    auto* watch = new (std::nothrow) Win32Watch();
    if (watch == nullptr) return nullptr;
    watch->platform = &platform;
    try {
        if (!Subscribe(*watch, calls)) {
            delete watch;  // gives up what was registered
            return nullptr;
        }
        // Notified before looking: what changes after the look is
        // announced, and what changed before it is in it.
        ClassMask looked = 0;
        watch->book.Begin(Look(platform, kEveryClass, looked));
        return watch;
    } catch (const std::bad_alloc&) {
        delete watch;
        return nullptr;
    }
}

void* Win32Platform::OpenDeviceWatch() {
    if (void* notified = OpenNotifiedWatch(*this, SystemNotifications())) return notified;
    // No notifications to be had: the lists are looked at.
    auto* watch = new (std::nothrow) Win32Watch();
    if (watch == nullptr) return nullptr;
    watch->platform = this;
    watch->relisting = NewRelistingWatch(*this);
    if (watch->relisting != nullptr) return watch;
    delete watch;
    return nullptr;
}

IoStatus Win32Platform::NextDeviceEvent(void* handle, std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event) {
    auto* watch = static_cast<Win32Watch*>(handle);
    if (watch == nullptr) return IoStatus::Failed;
    if (watch->relisting != nullptr) return watch->relisting->Next(timeoutMs, stop, event);
    const ULONGLONG start = GetTickCount64();
    try {
        for (;;) {
            // A raised stop wins over an event waiting: the caller is going.
            if (StopRaised(stop)) return IoStatus::Cancelled;
            if (watch->book.Take(event)) return IoStatus::Done;
            DWORD wait = INFINITE;
            if (timeoutMs != kNoTimeLimit) {
                const ULONGLONG spent = GetTickCount64() - start;
                wait = spent >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - spent);
            }
            HANDLE waits[2] = {watch->announced, AsHandle(stop)};
            const DWORD woke = WaitForMultipleObjects(stop != kInvalidHandle ? 2 : 1, waits, FALSE, wait);
            if (woke == WAIT_OBJECT_0) {
                TakeAnnouncements(*watch);
            } else if (woke == WAIT_OBJECT_0 + 1) {
                return IoStatus::Cancelled;
            } else if (woke == WAIT_TIMEOUT) {
                return IoStatus::TimedOut;
            } else {
                return IoStatus::Failed;
            }
        }
    } catch (const std::bad_alloc&) {
        return IoStatus::Failed;
    }
}

void Win32Platform::CloseDeviceWatch(void* handle) {
    delete static_cast<Win32Watch*>(handle);
}

}  // namespace livescan::win32
