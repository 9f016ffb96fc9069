// The device watch's road through the configuration manager's notifications
// (win32_watch.cpp). Win32Platform::OpenDeviceWatch takes the system's own
// functions; a test under Wine, whose cfgmgr32 has none, stands in for them
// to drive the notified road with notifications of its own making.
#pragma once

#include "platform/win32/win32_api.h"
// The system header first: the device headers below rely on its types.
#include <cfgmgr32.h>

#include "platform/platform.h"

namespace livescan::win32 {

class Win32Platform;

using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

struct Notifications {
    RegisterNotification subscribe = nullptr;
    UnregisterNotification unsubscribe = nullptr;
};

// CM_Register_Notification and CM_Unregister_Notification where the system
// has them; both null otherwise.
Notifications SystemNotifications();

// A watch notified through `calls` of the three classes; null when one of
// them cannot be registered (those registered are given up) or no memory.
// Waits, takes and closes as Win32Platform's.
void* OpenNotifiedWatch(Win32Platform& platform, const Notifications& calls);

}  // namespace livescan::win32
