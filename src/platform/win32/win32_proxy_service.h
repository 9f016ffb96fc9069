// What the Windows backend and the proxy service itself know of the
// installed proxy service: its name at the service control manager, and the
// administrator's setting that names a program allowed to serve its pipe in
// its place (a console-mode service on a test bench).
#pragma once

namespace livescan::win32 {

constexpr char kProxyServiceName[] = "LivescanProxy";
constexpr wchar_t kProxyServiceNameW[] = L"LivescanProxy";

// HKEY_LOCAL_MACHINE\SOFTWARE\livescan, value TrustedPipeServer (REG_SZ):
// one program's full path, compared without regard to case. Absent by
// default. Read in the 64-bit view by programs of both widths.
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\livescan";
constexpr wchar_t kTrustedPipeServerValue[] = L"TrustedPipeServer";

}  // namespace livescan::win32
