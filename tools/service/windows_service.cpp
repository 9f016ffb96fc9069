#include "windows_service.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace livescan::service {

namespace {

constexpr char kDisplayName[] = "Livescan fingerprint capture service";
constexpr DWORD kStopWaitMs = 15000;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
std::function<int()> serveFunction;
std::function<void()> stopFunction;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exitCode;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? kStopWaitMs : 0;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        if (stopFunction) stopFunction();
    }
    return NO_ERROR;
}

void WINAPI ServiceEntry(DWORD, LPSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExA(kWindowsServiceName, OnControl, nullptr);
    if (statusHandle == nullptr) return;
    Report(SERVICE_RUNNING);
    const int result = serveFunction();
    Report(SERVICE_STOPPED, result == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

int Failed(const char* what) {
    std::fprintf(stderr, "%s failed (error %lu)\n", what, GetLastError());
    return 1;
}

}  // namespace

int InstallWindowsService(const std::string& arguments) {
    char program[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return Failed("GetModuleFileNameA");
    const std::string command = "\"" + std::string(program) + "\" service" + arguments;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) return Failed("OpenSCManagerA");
    SC_HANDLE service = CreateServiceA(manager, kWindowsServiceName, kDisplayName, SERVICE_QUERY_STATUS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, "NT AUTHORITY\\LocalService", "");
    const int result = service != nullptr ? 0 : Failed("CreateServiceA");
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (result == 0) std::printf("installed %s: %s\n", kWindowsServiceName, command.c_str());
    return result;
}

int RemoveWindowsService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return Failed("OpenSCManagerA");
    SC_HANDLE service = OpenServiceA(manager, kWindowsServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        CloseServiceHandle(manager);
        return Failed("OpenServiceA");
    }
    SERVICE_STATUS current{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &current)) {
        for (DWORD waited = 0; waited < kStopWaitMs && current.dwCurrentState != SERVICE_STOPPED; waited += 100) {
            Sleep(100);
            if (!QueryServiceStatus(service, &current)) break;
        }
    }
    const int result = DeleteService(service) ? 0 : Failed("DeleteService");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (result == 0) std::printf("removed %s\n", kWindowsServiceName);
    return result;
}

int RunAsWindowsService(std::function<int()> serve, std::function<void()> stop) {
    serveFunction = std::move(serve);
    stopFunction = std::move(stop);
    char name[sizeof kWindowsServiceName];
    std::memcpy(name, kWindowsServiceName, sizeof kWindowsServiceName);
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceEntry}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : Failed("StartServiceCtrlDispatcherA");
}

}  // namespace livescan::service
