#include "service_control_win32.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/win32_api.h"

namespace livescan::proxy_service {

namespace {

constexpr char kDisplayName[] = "Livescan storage device proxy";
constexpr DWORD kStopWaitMs = 10000;

struct Running {
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    std::function<bool()> serve;
    std::function<void()> stop;
};
Running running;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    running.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    running.status.dwCurrentState = state;
    running.status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    running.status.dwWin32ExitCode = exitCode;
    running.status.dwWaitHint = state == SERVICE_STOP_PENDING ? kStopWaitMs : 0;
    SetServiceStatus(running.handle, &running.status);
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        if (running.stop) running.stop();
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    running.handle = RegisterServiceCtrlHandlerExA(kServiceName, Control, nullptr);
    if (running.handle == nullptr) return;
    Report(SERVICE_RUNNING);
    const bool served = running.serve();
    Report(SERVICE_STOPPED, served ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR);
}

int Fail(const char* what) {
    std::fprintf(stderr, "%s failed (error %lu)\n", what, GetLastError());
    return 1;
}

}  // namespace

int InstallService(const std::string& arguments) {
    char program[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return Fail("GetModuleFileNameA");
    const std::string command = "\"" + std::string(program) + "\" service" + arguments;
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) return Fail("OpenSCManagerA");
    // LocalSystem: the account that may open the devices its clients may not.
    SC_HANDLE service = CreateServiceA(manager, kServiceName, kDisplayName, SERVICE_QUERY_STATUS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    const int result = service != nullptr ? 0 : Fail("CreateServiceA");
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (result == 0) std::printf("installed %s: %s\n", kServiceName, command.c_str());
    return result;
}

int RemoveService() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return Fail("OpenSCManagerA");
    SC_HANDLE service = OpenServiceA(manager, kServiceName, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        CloseServiceHandle(manager);
        return Fail("OpenServiceA");
    }
    SERVICE_STATUS status{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        for (DWORD waited = 0; waited < kStopWaitMs && status.dwCurrentState != SERVICE_STOPPED; waited += 100) {
            Sleep(100);
            if (!QueryServiceStatus(service, &status)) break;
        }
    }
    const int result = DeleteService(service) ? 0 : Fail("DeleteService");
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (result == 0) std::printf("removed %s\n", kServiceName);
    return result;
}

int RunAsService(std::function<bool()> serve, std::function<void()> stop) {
    running.serve = std::move(serve);
    running.stop = std::move(stop);
    char name[sizeof kServiceName];
    std::memcpy(name, kServiceName, sizeof kServiceName);
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : Fail("StartServiceCtrlDispatcherA");
}

}  // namespace livescan::proxy_service
