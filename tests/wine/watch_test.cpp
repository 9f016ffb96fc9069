// The backend's device watch on the system's own lists and registry. Wine
// 8.0's cfgmgr32 has no CM_Register_Notification, so the watch there is the
// seam's relisting one: a disk interface made present and absent in the
// registry, as a device's arrival and removal make it, is reported at the
// next look. The waits' stop, and the process's handle count across watches.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/relisting_watch.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_watch.h"

namespace livescan {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDiskInterface[] = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";
constexpr char kDiskClass[] = "{4D36E967-E325-11CE-BFC1-08002BE10318}";

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

DWORD Handles() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// A disk interface of the registry's, as the system's setup lists show it
// while it is linked (present) and hide it while it is not.
class RegisteredDisk {
public:
    explicit RegisteredDisk(const std::string& serial) {
        const std::string id = "USBSTOR\\DISK&VEN_QIRA&PROD_WATCH&REV_1.00\\" + serial + "&0";
        std::string hashed = id;
        std::replace(hashed.begin(), hashed.end(), '\\', '#');
        node_ = "\\\\?\\" + Lower(hashed) + "#" + Lower(kDiskInterface);
        enum_ = "System\\CurrentControlSet\\Enum\\" + id;
        interface_ = std::string("System\\CurrentControlSet\\Control\\DeviceClasses\\") + kDiskInterface + "\\##?#" +
                     hashed + "#" + kDiskInterface;
        Set(enum_, "ClassGUID", kDiskClass);
        Set(interface_, "DeviceInstance", id);
        Set(interface_ + "\\#", "SymbolicLink", node_);
    }
    ~RegisteredDisk() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, interface_.c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, enum_.c_str());
    }
    void Link(bool present) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (interface_ + "\\#\\Control").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD linked = present ? 1 : 0;
        RegSetValueExA(key, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked);
        RegCloseKey(key);
    }
    const std::string& Node() const { return node_; }

private:
    std::string node_, enum_, interface_;

    static void Set(const std::string& path, const char* name, const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
};

// Events until `wanted` or `timeoutMs`, of the interface at `node` alone
// when one is named (the prefix is shared with other tests that run at the
// same time): the Present and Listed ones first.
std::vector<DeviceEvent> Until(void* watch, DeviceChange wanted, std::uint32_t timeoutMs, OsHandle stop,
                               const std::string& node = "") {
    std::vector<DeviceEvent> events;
    const auto start = Clock::now();
    for (;;) {
        const double spent = MsSince(start);
        if (spent >= timeoutMs) return events;
        DeviceEvent event;
        if (Os().NextDeviceEvent(watch, timeoutMs - static_cast<std::uint32_t>(spent), stop, event) != IoStatus::Done) {
            return events;
        }
        if (!node.empty() && Lower(event.entry.node) != node) continue;
        events.push_back(event);
        if (event.change == wanted) return events;
    }
}

// The next change of the interface at `node` the relisting watch reports
// within 2 s; Listed when there is none. The prefix is shared with other
// tests that run at the same time, whose interfaces come and go too.
DeviceChange ChangeOf(RelistingWatch& watch, const std::string& node, OsHandle stop) {
    const auto start = Clock::now();
    DeviceEvent event;
    while (MsSince(start) < 2000 && watch.Next(100, stop, event) != IoStatus::Cancelled) {
        if (event.change != DeviceChange::Listed && Lower(event.entry.node) == node) return event.change;
        event = DeviceEvent{};
    }
    return DeviceChange::Listed;
}

TEST(DeviceWatch, TellsWhichRoadTheSystemGives) {
    HMODULE cfgmgr = GetModuleHandleA("cfgmgr32.dll");
    const bool notifications = cfgmgr != nullptr && GetProcAddress(cfgmgr, "CM_Register_Notification") != nullptr;
    std::printf("[ watch ] CM_Register_Notification %s: the watch %s\n", notifications ? "found" : "not exported",
                notifications ? "is notified" : "lists again every second");
    RecordProperty("notifications", notifications ? "yes" : "no");
    // Either way the first events are the lists' interfaces, then Listed.
    void* watch = Os().OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    const std::vector<DeviceEvent> first = Until(watch, DeviceChange::Listed, 5000, kInvalidHandle);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().change, DeviceChange::Listed);
    std::size_t hid = 0;
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        EXPECT_EQ(first[i].change, DeviceChange::Present);
        if (first[i].entry.kind == InterfaceClass::Hid) ++hid;
    }
    EXPECT_GE(hid, 1u) << "Wine lists HID devices of its own";
    Os().CloseDeviceWatch(watch);
}

TEST(DeviceWatch, ADiskInterfaceThatArrivesAndGoesIsReported) {
    RegisteredDisk disk("WATCH1");
    OsHandle stop = Os().NewStopSignal();
    void* watch = Os().OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(Until(watch, DeviceChange::Listed, 5000, stop).back().change, DeviceChange::Listed);

    auto start = Clock::now();
    disk.Link(true);
    std::vector<DeviceEvent> events = Until(watch, DeviceChange::Arrived, 5000, stop, disk.Node());
    const double arrival = MsSince(start);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].entry.kind, InterfaceClass::Disk);
    EXPECT_EQ(Lower(events[0].entry.node), disk.Node());

    start = Clock::now();
    disk.Link(false);
    events = Until(watch, DeviceChange::Removed, 5000, stop, disk.Node());
    const double removal = MsSince(start);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Lower(events[0].entry.node), disk.Node());
    std::printf("[ watch ] registry link to arrival %.0f ms, unlink to removal %.0f ms\n", arrival, removal);
    Os().CloseDeviceWatch(watch);
    Os().CloseHandle(stop);
}

// The relisting road with a short period, so that its cycles are quick:
// every arrival and removal, and no handle left.
TEST(DeviceWatch, EveryCycleOnTheRelistingRoadAndNoHandleLeft) {
    RegisteredDisk disk("WATCH2");
    OsHandle stop = Os().NewStopSignal();
    const DWORD before = Handles();
    {
        RelistingWatch watch(Os(), 50);
        watch.Begin();
        DeviceEvent event;
        while (watch.Next(0, stop, event) == IoStatus::Done) {
        }
        int reported = 0;
        for (int i = 0; i < 20; ++i) {
            disk.Link(true);
            reported += ChangeOf(watch, disk.Node(), stop) == DeviceChange::Arrived ? 1 : 0;
            disk.Link(false);
            reported += ChangeOf(watch, disk.Node(), stop) == DeviceChange::Removed ? 1 : 0;
        }
        EXPECT_EQ(reported, 40);
    }
    for (int i = 0; i < 20; ++i) Os().CloseDeviceWatch(Os().OpenDeviceWatch());
    EXPECT_EQ(Handles(), before) << "the watches left handles open";
    Os().CloseHandle(stop);
}

TEST(DeviceWatch, TheStopEndsTheWaitWithinItsBound) {
    void* watch = Os().OpenDeviceWatch();
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(Until(watch, DeviceChange::Listed, 5000, kInvalidHandle).back().change, DeviceChange::Listed);
    std::vector<double> took;
    for (int i = 0; i < 20; ++i) {
        OsHandle stop = Os().NewStopSignal();
        auto waiting = std::async(std::launch::async, [&] {
            DeviceEvent event;
            return Os().NextDeviceEvent(watch, kNoTimeLimit, stop, event);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 7));
        const auto raised = Clock::now();
        Os().RaiseStop(stop);
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        took.push_back(MsSince(raised));
        EXPECT_EQ(waiting.get(), IoStatus::Cancelled);
        Os().CloseHandle(stop);
    }
    std::sort(took.begin(), took.end());
    std::printf("[ stop to return ] the watch's wait: median %.2f ms, max %.2f ms over %zu\n", took[took.size() / 2],
                took.back(), took.size());
    EXPECT_LT(took.back(), 1000.0);
    Os().CloseDeviceWatch(watch);
}

// --- the notified road, with the registrations stood in for ---

// Stands in for the configuration manager: keeps each registration's
// callback and sends notifications of the test's own making through it, as
// the system's thread pool would.
struct StandIn {
    struct Registration {
        GUID cls;
        PCM_NOTIFY_CALLBACK callback;
        PVOID context;
        bool live;
    };
    static std::vector<Registration>& Registrations() {
        static std::vector<Registration> registrations;
        return registrations;
    }
    static CONFIGRET WINAPI Subscribe(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                      PHCMNOTIFICATION handle) {
        Registrations().push_back({filter->u.DeviceInterface.ClassGuid, callback, context, true});
        *handle = reinterpret_cast<HCMNOTIFICATION>(Registrations().size());
        return CR_SUCCESS;
    }
    static CONFIGRET WINAPI Unsubscribe(HCMNOTIFICATION handle) {
        Registrations().at(reinterpret_cast<std::size_t>(handle) - 1).live = false;
        return CR_SUCCESS;
    }
    static CONFIGRET WINAPI Refuse(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                   PHCMNOTIFICATION handle) {
        // The first class is taken, the second refused.
        if (Registrations().size() % 3 == 1) return CR_FAILURE;
        return Subscribe(filter, context, callback, handle);
    }

    // A notification of `action` for the interface at `path` of the disk class.
    static void Notify(CM_NOTIFY_ACTION action, const std::string& path, std::size_t cutTo = 0) {
        std::vector<BYTE> record(sizeof(CM_NOTIFY_EVENT_DATA) + (path.size() + 1) * sizeof(WCHAR), 0);
        auto* data = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(record.data());
        data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
        const GUID disk = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
        data->u.DeviceInterface.ClassGuid = disk;
        for (std::size_t i = 0; i < path.size(); ++i) {
            data->u.DeviceInterface.SymbolicLink[i] = static_cast<WCHAR>(path[i]);
        }
        const DWORD size = static_cast<DWORD>(cutTo != 0 ? cutTo : record.size());
        for (const Registration& r : Registrations()) {
            if (r.live && IsEqualGUID(r.cls, disk)) r.callback(nullptr, r.context, action, data, size);
        }
    }
};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The next event of the interface at `node` within `timeoutMs`, others
// passed over (tests that run at the same time share the prefix's lists);
// Listed when none came.
DeviceEvent EventOf(void* watch, const std::string& node, std::uint32_t timeoutMs, OsHandle stop) {
    const auto start = Clock::now();
    for (;;) {
        const double spent = MsSince(start);
        DeviceEvent event;
        if (spent >= timeoutMs ||
            Os().NextDeviceEvent(watch, timeoutMs - static_cast<std::uint32_t>(spent), stop, event) != IoStatus::Done) {
            return DeviceEvent{};
        }
        if (event.change != DeviceChange::Listed && Lower(event.entry.node) == node) return event;
    }
}

TEST(NotifiedWatch, EachNotificationIsReportedInItsOrderAndTheRegistrationsGoWithTheWatch) {
    auto& platform = static_cast<win32::Win32Platform&>(Os());
    StandIn::Registrations().clear();
    RegisteredDisk disk("WATCH3");
    OsHandle stop = Os().NewStopSignal();
    void* watch = win32::OpenNotifiedWatch(platform, {StandIn::Subscribe, StandIn::Unsubscribe});
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(StandIn::Registrations().size(), 3u) << "disk, CD-ROM and HID";
    ASSERT_EQ(Until(watch, DeviceChange::Listed, 5000, stop).back().change, DeviceChange::Listed);

    // Sent from another thread while the watch waits without a time limit:
    // reported at once, whatever the letter case of the path.
    disk.Link(true);
    const auto sent = Clock::now();
    std::thread pool([&] { StandIn::Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, Upper(disk.Node())); });
    const DeviceEvent arrived = EventOf(watch, disk.Node(), 5000, stop);
    const double latency = MsSince(sent);
    pool.join();
    EXPECT_EQ(arrived.change, DeviceChange::Arrived);
    std::printf("[ watch ] notification to event: %.2f ms\n", latency);
    EXPECT_LT(latency, 1000.0);

    // Gone and back before the watch takes either: both, in order.
    disk.Link(false);
    StandIn::Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, disk.Node());
    disk.Link(true);
    StandIn::Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, disk.Node());
    EXPECT_EQ(EventOf(watch, disk.Node(), 1000, stop).change, DeviceChange::Removed);
    EXPECT_EQ(EventOf(watch, disk.Node(), 1000, stop).change, DeviceChange::Arrived);

    // What is not a removal of a reported interface changes nothing: another
    // path, another action, a record cut short.
    StandIn::Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, "\\\\?\\usbstor#disk&ven_none#0#{53f56307}");
    StandIn::Notify(CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, disk.Node());
    StandIn::Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, disk.Node(), 8);
    EXPECT_EQ(EventOf(watch, disk.Node(), 200, stop).change, DeviceChange::Listed) << "nothing of it";
    disk.Link(false);
    StandIn::Notify(CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, disk.Node());
    EXPECT_EQ(EventOf(watch, disk.Node(), 1000, stop).change, DeviceChange::Removed);

    Os().CloseDeviceWatch(watch);
    for (const StandIn::Registration& r : StandIn::Registrations()) EXPECT_FALSE(r.live);
    Os().CloseHandle(stop);
}

TEST(NotifiedWatch, AClassThatCannotBeRegisteredGivesNoWatchAndNothingStaysRegistered) {
    auto& platform = static_cast<win32::Win32Platform&>(Os());
    StandIn::Registrations().clear();
    const DWORD before = Handles();
    EXPECT_EQ(win32::OpenNotifiedWatch(platform, {StandIn::Refuse, StandIn::Unsubscribe}), nullptr);
    ASSERT_EQ(StandIn::Registrations().size(), 1u);
    EXPECT_FALSE(StandIn::Registrations()[0].live);
    EXPECT_EQ(win32::OpenNotifiedWatch(platform, {}), nullptr);
    EXPECT_EQ(Handles(), before);
}

}  // namespace
}  // namespace livescan
