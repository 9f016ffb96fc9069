#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/linux/linux_nodes.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_poll.h"
#include "platform/thread_cancel.h"

namespace livescan::linux_backend {

namespace {

std::mutex nodesGuard;
std::map<int, OpenNode>& Nodes() {
    static auto* nodes = new std::map<int, OpenNode>();  // never destroyed, like the platform
    return *nodes;
}

}  // namespace

int Fd(OsHandle handle) {
    return handle >= 0 && handle <= 0x7FFFFFFF ? static_cast<int>(handle) : -1;
}

std::uint64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

Ready WaitReady(int fd, short events, int stop, std::uint64_t deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline != kNoDeadline) {
            const std::uint64_t now = NowMs();
            const std::uint64_t left = deadline > now ? deadline - now : 0;
            timeout = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        pollfd watched[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int n = poll(watched, stop >= 0 ? 2 : 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Ready::Failed;
        }
        // The stop wins over bytes that arrived with it: the caller is going away.
        if (stop >= 0 && (watched[1].revents & POLLIN) != 0) return Ready::Stopped;
        if ((watched[0].revents & events) != 0) return Ready::Yes;
        if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) return Ready::HungUp;
        if ((watched[0].revents & POLLNVAL) != 0) return Ready::Failed;
        if (n == 0 && timeout >= 0 && NowMs() >= deadline) return Ready::TimedOut;
    }
}

std::uint64_t DeadlineOf(std::uint32_t timeoutMs) {
    return timeoutMs == kNoTimeLimit ? kNoDeadline : NowMs() + timeoutMs;
}

bool Gone(int error) {
    return error == ENODEV || error == ENXIO || error == EIO || error == ESHUTDOWN || error == EPIPE;
}

void RememberNode(int fd, OpenNode node) {
    std::lock_guard<std::mutex> hold(nodesGuard);
    Nodes()[fd] = std::move(node);
}

void ForgetNode(int fd) {
    std::lock_guard<std::mutex> hold(nodesGuard);
    Nodes().erase(fd);
}

bool FindNode(int fd, OpenNode& node) {
    std::lock_guard<std::mutex> hold(nodesGuard);
    auto it = Nodes().find(fd);
    if (it == Nodes().end()) return false;
    node = it->second;
    return true;
}

SgState NodeSgState(int fd) {
    std::lock_guard<std::mutex> hold(nodesGuard);
    auto it = Nodes().find(fd);
    return it == Nodes().end() ? SgState::Fresh : it->second.sg;
}

void SetNodeSgState(int fd, SgState state) {
    std::lock_guard<std::mutex> hold(nodesGuard);
    Nodes()[fd].sg = state;  // forgotten when the descriptor is closed
}

bool LookUpNode(const char* path, NodeDevice& device) {
    // By the node's name among the devices that have the nodes the backend
    // opens: udev's lookup by device number would work on a real system, but
    // the name is what the lists handed out.
    if (path == nullptr) return false;
    udev* context = udev_new();
    if (context == nullptr) return false;
    bool found = false;
    for (const char* subsystem : {"hidraw", "scsi_generic"}) {
        udev_enumerate* nodes = udev_enumerate_new(context);
        if (nodes == nullptr) break;
        udev_enumerate_add_match_subsystem(nodes, subsystem);
        if (udev_enumerate_scan_devices(nodes) == 0) {
            udev_list_entry* entry;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(nodes)) {
                if (found) break;
                udev_device* d = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
                if (d == nullptr) continue;
                const char* devnode = udev_device_get_devnode(d);
                if (devnode != nullptr && std::strcmp(devnode, path) == 0) {
                    found = true;
                    device.syspath = udev_device_get_syspath(d);
                    device.subsystem = subsystem;
                    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(d, "hid", nullptr)) {
                        const char* hidSyspath = udev_device_get_syspath(hid);
                        const char* hidId = udev_device_get_property_value(hid, "HID_ID");
                        if (hidSyspath != nullptr) device.hidSyspath = hidSyspath;
                        if (hidId != nullptr) device.hidId = hidId;
                    }
                }
                udev_device_unref(d);
            }
        }
        udev_enumerate_unref(nodes);
        if (found) break;
    }
    udev_unref(context);
    return found;
}

bool ReadSysfsAttribute(const std::string& syspath, const char* name, std::string& content, std::size_t limit) {
    content.clear();
    const std::string path = syspath + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than the limit tells a longer attribute from one that fits.
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (!ok || got > limit) return false;
    bytes.resize(got);
    content.swap(bytes);
    return true;
}

OpenStatus LinuxPlatform::OpenDevice(const char* path, OsHandle& handle) {
    handle = kInvalidHandle;
    if (path == nullptr || path[0] == '\0') return OpenStatus::Failed;
    // Read-write: the sg driver lets vendor commands through only on a node
    // opened so; non-blocking: every transfer waits in poll, with its time
    // limit and its stop.
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == EACCES || errno == EPERM ? OpenStatus::AccessDenied : OpenStatus::Failed;
    OpenNode node;
    NodeDevice device;
    if (LookUpNode(path, device)) {
        node.syspath = device.syspath;
        node.hidraw = device.subsystem == "hidraw";
        node.hidId = device.hidId;
    }
    if (node.hidraw) {
        std::string descriptor;
        if (!device.hidSyspath.empty() &&
            ReadSysfsAttribute(device.hidSyspath, "report_descriptor", descriptor, kMaxReportDescriptorBytes)) {
            node.lengthsKnown = ParseReportDescriptor(reinterpret_cast<const std::uint8_t*>(descriptor.data()),
                                                      descriptor.size(), node.lengths);
        } else {
            node.lengthsKnown = ReadDescriptorByIoctl(fd, node.lengths);
        }
    }
    RememberNode(fd, std::move(node));
    handle = fd;
    return OpenStatus::Ok;
}

bool LinuxPlatform::CloseHandle(OsHandle handle) {
    const int fd = Fd(handle);
    if (fd < 0) return false;
    ForgetNode(fd);
    // The descriptor is gone even when close reports an error: it must not
    // be closed again, where it may already name another file. Nor is
    // closing where a cancelled thread ends: a link half closed would be
    // neither the session's nor freed.
    CancellationHeldOff closing;
    return close(fd) == 0 || errno == EINTR;
}

OsHandle LinuxPlatform::NewStopSignal() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd >= 0 ? fd : kInvalidHandle;
}

void LinuxPlatform::RaiseStop(OsHandle stop) {
    const int fd = Fd(stop);
    if (fd < 0) return;
    // The counter is never read back: once above zero it stays readable.
    const std::uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool LinuxPlatform::StopRaised(OsHandle stop) {
    const int fd = Fd(stop);
    if (fd < 0) return false;
    pollfd watched{fd, POLLIN, 0};
    while (poll(&watched, 1, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return (watched.revents & POLLIN) != 0;
}

IoStatus LinuxPlatform::Read(OsHandle handle, void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                             OsHandle stop, std::uint32_t& done) {
    done = 0;
    if (length == 0) return IoStatus::Done;
    const int fd = Fd(handle);
    if (buffer == nullptr || fd < 0) return IoStatus::Failed;
    const int stopFd = Fd(stop);
    if (StopRaised(stop)) return IoStatus::Cancelled;
    OpenNode node;
    FindNode(fd, node);
    // hidraw hands a device's reports without the report-ID byte when the
    // device numbers none; the seam's reports always start with it.
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const bool addId = node.hidraw && node.lengthsKnown && !node.lengths.numbered;
    std::uint8_t* into = addId ? bytes + 1 : bytes;
    const std::size_t room = addId ? length - 1u : length;
    const std::uint64_t deadline = DeadlineOf(timeoutMs);
    for (;;) {
        switch (WaitReady(fd, POLLIN, stopFd, deadline)) {
        case Ready::Yes: break;
        case Ready::TimedOut: return IoStatus::TimedOut;
        case Ready::Stopped: return IoStatus::Cancelled;
        case Ready::HungUp: return IoStatus::Closed;
        case Ready::Failed: return IoStatus::Failed;
        }
        const ssize_t n = room > 0 ? read(fd, into, room) : 0;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // another reader took it, or a signal
        if (n < 0) return Gone(errno) ? IoStatus::Closed : IoStatus::Failed;
        if (n == 0 && room > 0) return IoStatus::Closed;
        std::uint32_t got = static_cast<std::uint32_t>(n) + (addId ? 1u : 0u);
        if (addId) bytes[0] = 0;
        // A short report of a device with several is padded with zeros to
        // the longest, as the Windows HID driver hands it over.
        if (node.hidraw && node.lengthsKnown && node.lengths.numbered && got < node.lengths.inputLength) {
            const std::uint32_t padded = node.lengths.inputLength < length ? node.lengths.inputLength : length;
            std::memset(bytes + got, 0, padded - got);
            got = padded;
        }
        done = got;
        return IoStatus::Done;
    }
}

IoStatus LinuxPlatform::Write(OsHandle handle, const void* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                              OsHandle stop, std::uint32_t& done) {
    done = 0;
    const int fd = Fd(handle);
    if (fd < 0 || (buffer == nullptr && length > 0)) return IoStatus::Failed;
    if (StopRaised(stop)) return IoStatus::Cancelled;
    const int stopFd = Fd(stop);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::uint64_t deadline = DeadlineOf(timeoutMs);
    // A hidraw node takes a report whole in one write; the loop serves
    // descriptors that take part of it.
    while (done < length) {
        switch (WaitReady(fd, POLLOUT, stopFd, deadline)) {
        case Ready::Yes: break;
        case Ready::TimedOut: return IoStatus::TimedOut;
        case Ready::Stopped: return IoStatus::Cancelled;
        case Ready::HungUp: return IoStatus::Closed;
        case Ready::Failed: return IoStatus::Failed;
        }
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return Gone(errno) ? IoStatus::Closed : IoStatus::Failed;
        if (n == 0) return IoStatus::Failed;
        done += static_cast<std::uint32_t>(n);
    }
    return IoStatus::Done;
}

}  // namespace livescan::linux_backend
