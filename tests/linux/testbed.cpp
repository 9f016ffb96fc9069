#include "testbed.h"

#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <umockdev.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/linux/hid_report_descriptor.h"

namespace livescan::linux_test {

namespace {

// A path as sysfs records give it, without the leading /sys, which Remove puts back for the call
// that wants it.
constexpr const char* kUsbRoot = "/devices/pci0000:00/0000:00:14.0/usb1";

// Sixteen bits never need more than four digits, so eight characters hold them and the terminator.
// The USB attributes take lower case, HID_ID upper.
std::string Hex4(std::uint16_t v, bool upper = false) {
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", v);
    return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// A disk's letters as the kernel gives them: a to z, then aa, ab, ...
std::string DiskLetters(int index) {
    std::string letters;
    for (int n = index + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('a' + (n - 1) % 26));
    return letters;
}

// A count below 256 fits the item with one data byte; a larger one needs the two-byte form, low
// byte first: 1024 becomes 96 00 04.
void AppendCount(std::vector<std::uint8_t>& d, std::uint16_t count) {
    if (count < 256) {
        d.insert(d.end(), {0x95, static_cast<std::uint8_t>(count)});
    } else {
        d.insert(d.end(), {0x96, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
    }
}

// A simulated HID device and the master end of its node's pty.
struct HidSlot {
    // May be null: reports written to the node are then taken in and never answered.
    std::shared_ptr<sim::SimHidCaptureDevice> device;
    std::string node;
    std::string syspath;
    // Belongs to the test bed, which closes it at its own end, so nothing here may simply close
    // it.
    int master = -1;
    bool numbered = false;
    // Both lengths count the report-ID byte, even for a device without report IDs: 64 data bytes
    // give 65. They stay 0 when the descriptor is refused.
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    std::thread thread;
};

// One command written to an sg node, as the driver keeps it: its block, its
// data (taken from the program for a write to the device), and the open
// file it came from.
struct SgCommand {
    std::uint64_t client = 0;
    int packId = 0;
    ScsiRequest request;
    std::vector<std::uint8_t> buffer;
};

// An answer the driver holds until its open file reads it.
struct SgAnswer {
    std::uint64_t client = 0;
    int packId = 0;
    unsigned char status = 0;
    unsigned short host = 0;
    unsigned short driver = 0;
    int resid = 0;
    std::vector<std::uint8_t> dataIn;
};

// A simulated storage device behind an sg node, served as the sg driver
// serves its asynchronous form: a command written is carried to the device
// by a thread of its own (the device may hold it), its answer waits until
// the open file that wrote it reads it, and the node polls readable while
// an answer waits. Each waiting answer keeps one byte in the node's pty
// (written at the master, read back at the test bed's own end of it), which
// is what the program's poll sees.
struct StorageSlot {
    std::shared_ptr<sim::SimStorageDevice> device;
    std::string node;
    std::string syspath;
    std::atomic<bool> unplugged{false};
    int master = -1;  // the pty's master: a byte per waiting answer
    int bell = -1;    // the test bed's own end of the node's pty, to take the bytes back

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<SgCommand> commands;
    std::vector<SgAnswer> answers;
    std::set<std::uint64_t> clients;   // open files of the node
    std::set<std::uint64_t> matching;  // those told SG_SET_FORCE_PACK_ID
    bool stopping = false;
    std::thread carrier;

    void Ring() {
        const char byte = 1;
        if (write(master, &byte, 1) != 1) std::perror("sg bell");
    }
    // Takes one waiting answer's byte back from the pty.
    void Unring() {
        pollfd there{bell, POLLIN, 0};
        poll(&there, 1, 100);
        char byte = 0;
        // Nothing to take back from a node that has hung up.
        if (read(bell, &byte, 1) != 1) return;
    }
};

}  // namespace

// The byte counts are data only, without the ID byte the parser adds: 63 in and 20 out with ID 9
// parse as 64 and 21. A reportId of 0 means unnumbered reports and writes no ID item, since 0 is
// not a valid ID.
std::vector<std::uint8_t> VendorDescriptor(std::uint16_t inputBytes, std::uint16_t outputBytes, std::uint8_t reportId) {
    std::vector<std::uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    if (reportId != 0) d.insert(d.end(), {0x85, reportId});
    d.insert(d.end(), {0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
    AppendCount(d, inputBytes);
    d.insert(d.end(), {0x81, 0x02, 0x09, 0x03, 0x75, 0x08});
    AppendCount(d, outputBytes);
    d.insert(d.end(), {0x91, 0x02, 0xC0});
    return d;
}

struct Testbed::State {
    UMockdevTestbed* bed = nullptr;
    UMockdevIoctlBase* sgHandler = nullptr;
    int devices = 0;
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<StorageSlot>> storage;  // by node
    std::map<std::string, std::string> syspaths;                  // by node, every device
    std::vector<std::unique_ptr<HidSlot>> hids;
    std::vector<SgRecord> requests;
    std::map<std::string, std::vector<std::string>> devicesOf;  // by node: the sysfs paths added for it, in order
    int wake[2] = {-1, -1};                                     // ends the HID threads
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> clientIds{0};
    std::vector<int> keepers;  // slave ends of the ptys of removed nodes

    void Add(const std::string& record) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
            const std::string message = error != nullptr ? error->message : "unknown";
            if (error != nullptr) g_error_free(error);
            throw std::runtime_error("umockdev: " + message + " in:\n" + record);
        }
    }

    // The record of a USB device and its interface, to which the caller
    // adds the devices below; returns the interface's sysfs path.
    std::string UsbRecord(int index, std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                          const char* interfaceClass, std::string& record) {
        const std::string port = "1-" + std::to_string(index + 1);
        const std::string usb = std::string(kUsbRoot) + "/" + port;
        record = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + Hex4(vendor) +
                 "\nA: idProduct=" + Hex4(product) + "\nA: busnum=1\nA: devnum=" + std::to_string(index + 2) + "\n";
        if (!serial.empty()) record += "A: serial=" + serial + "\n";
        record += "\nP: " + usb + "/" + port +
                  ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=" + interfaceClass + "\n\n";
        return usb + "/" + port + ":1.0";
    }

    // The device is gone: udev announces each of its devices removed,
    // those below first, and its sysfs tree goes.
    void Remove(const std::string& node) {
        std::string syspath;
        std::vector<std::string> gone;
        {
            std::lock_guard<std::mutex> hold(mutex);
            auto it = syspaths.find(node);
            if (it == syspaths.end()) return;
            syspath = it->second;
            syspaths.erase(it);
            auto added = devicesOf.find(node);
            if (added != devicesOf.end()) {
                gone.swap(added->second);
                devicesOf.erase(added);
            }
        }
        for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
            umockdev_testbed_uevent(bed, ("/sys" + *it).c_str(), "remove");
        }
        umockdev_testbed_remove_device(bed, ("/sys" + syspath).c_str());
    }

    // The paths of the devices in a record, as they are added.
    void Added(const std::string& node, const std::string& record) {
        std::vector<std::string> paths;
        std::size_t at = 0;
        while ((at = record.find("P: ", at)) != std::string::npos) {
            const std::size_t end = record.find('\n', at);
            paths.push_back(record.substr(at + 3, end - at - 3));
            at = end;
        }
        std::lock_guard<std::mutex> hold(mutex);
        auto& known = devicesOf[node];
        known.insert(known.end(), paths.begin(), paths.end());
    }

    // Carries the slot's commands to its device one at a time, as a device
    // takes them.
    void Carry(StorageSlot& slot);

    // A removed node hangs up on its reader: the master end is closed by
    // putting /dev/null in its place, so that the test bed's own close at
    // the end closes that instead. An end of the slave is kept open to the
    // end, so that the pty's number is not given to a node added later,
    // which umockdev would refuse.
    void HangUp(int master) {
        char name[128] = {};
        if (ptsname_r(master, name, sizeof name) == 0) {
            const int keeper = open(("/" + std::string(name)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            std::lock_guard<std::mutex> hold(mutex);
            if (keeper >= 0) keepers.push_back(keeper);
        }
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, master);
            close(null);
        }
    }

    void Serve(HidSlot& slot) {
        std::vector<std::uint8_t> output(slot.outputLength);
        std::vector<std::uint8_t> input(slot.inputLength);
        std::size_t got = 0;
        for (;;) {
            pollfd watched[2] = {{slot.master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(watched, 2, -1) < 0 && errno != EINTR) return;
            if (stopping.load() || (watched[1].revents & POLLIN) != 0) return;
            if ((watched[0].revents & POLLIN) == 0) continue;
            const ssize_t n = read(slot.master, output.data() + got, output.size() - got);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;
            }
            got += static_cast<std::size_t>(n);
            if (got < output.size()) continue;
            got = 0;
            if (!slot.device) continue;  // a device that answers nothing
            std::uint32_t done = 0;
            slot.device->WriteReport(output.data(), slot.outputLength, done);
            // Each input report in one write: a reader with a report-sized
            // buffer takes one report per read, as from a real hidraw node.
            while (slot.device->PendingInputReports() > 0) {
                if (slot.device->ReadReport(input.data(), slot.inputLength, done, sim::Stopped{}) != IoStatus::Done)
                    break;
                const std::uint8_t* report = slot.numbered ? input.data() : input.data() + 1;
                const std::size_t length = slot.numbered ? done : done - 1;
                if (write(slot.master, report, length) != static_cast<ssize_t>(length)) return;
            }
            if (!slot.device->Plugged()) {
                Remove(slot.node);
                HangUp(slot.master);
                return;
            }
        }
    }
};

namespace {

std::shared_ptr<StorageSlot> SlotOf(Testbed::State* s, UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> hold(s->mutex);
    auto it = s->storage.find(umockdev_ioctl_client_get_devnode(client));
    return it != s->storage.end() ? it->second : nullptr;
}

// The slot of the node a call came on; null, with the call answered as on a
// removed device, when there is none or it has gone.
std::shared_ptr<StorageSlot> LiveSlot(Testbed::State* s, UMockdevIoctlClient* client) {
    std::shared_ptr<StorageSlot> slot = SlotOf(s, client);
    if (slot && !slot->unplugged.load()) return slot;
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return nullptr;
}

// Each open file of a node has a number of its own for as long as it is open.
std::uint64_t ClientId(Testbed::State* s, StorageSlot& slot, UMockdevIoctlClient* client) {
    auto* object = G_OBJECT(client);
    auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(g_object_get_data(object, "livescan-id")));
    if (id == 0) {
        id = s->clientIds.fetch_add(1) + 1;
        g_object_set_data(object, "livescan-id", reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
        std::lock_guard<std::mutex> hold(slot.mutex);
        slot.clients.insert(id);
    }
    return id;
}

// The program's SG_SET_FORCE_PACK_ID; nothing else is an ioctl of the node.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* s = static_cast<Testbed::State*>(user);
    std::shared_ptr<StorageSlot> slot = LiveSlot(s, client);
    if (!slot) return TRUE;
    if (umockdev_ioctl_client_get_request(client) != SG_SET_FORCE_PACK_ID) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    GError* error = nullptr;
    UMockdevIoctlData* value =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int), &error);
    if (value == nullptr) {
        if (error != nullptr) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    int on = 0;
    std::memcpy(&on, value->data, sizeof on);
    const std::uint64_t id = ClientId(s, *slot, client);
    {
        std::lock_guard<std::mutex> hold(slot->mutex);
        if (on != 0) {
            slot->matching.insert(id);
        } else {
            slot->matching.erase(id);
        }
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

// A request written to the node: taken whole, with its block and the data
// it sends, and queued for the device. The write returns at once.
gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* s = static_cast<Testbed::State*>(user);
    std::shared_ptr<StorageSlot> slot = LiveSlot(s, client);
    if (!slot) return TRUE;
    UMockdevIoctlData* written = umockdev_ioctl_client_get_arg(client);
    if (written->data_len != static_cast<gint>(sizeof(sg_io_hdr_t))) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    sg_io_hdr_t header;
    std::memcpy(&header, written->data, sizeof header);
    SgCommand command;
    const std::size_t cmdLength =
        header.cmd_len < sizeof command.request.cdb ? header.cmd_len : sizeof command.request.cdb;
    GError* error = nullptr;
    UMockdevIoctlData* cmd = umockdev_ioctl_data_resolve(written, offsetof(sg_io_hdr_t, cmdp), cmdLength, &error);
    const bool toDevice = header.dxfer_direction == SG_DXFER_TO_DEV && header.dxfer_len > 0;
    UMockdevIoctlData* data =
        toDevice ? umockdev_ioctl_data_resolve(written, offsetof(sg_io_hdr_t, dxferp), header.dxfer_len, &error)
                 : nullptr;
    if (header.interface_id != 'S' || cmd == nullptr || (toDevice && data == nullptr) || header.dxfer_len > 65536) {
        if (error != nullptr) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    command.client = ClientId(s, *slot, client);
    command.packId = header.pack_id;
    std::memcpy(command.request.cdb, cmd->data, cmdLength);
    command.request.cdbLength = static_cast<std::uint8_t>(header.cmd_len);
    command.request.dataIn = header.dxfer_direction == SG_DXFER_FROM_DEV;
    command.request.length = header.dxfer_len;
    command.request.timeoutSeconds = header.timeout / 1000;
    command.buffer.assign(header.dxfer_len, 0);
    if (toDevice) std::memcpy(command.buffer.data(), data->data, header.dxfer_len);
    {
        std::lock_guard<std::mutex> hold(s->mutex);
        s->requests.push_back(
            SgRecord{command.request.cdb[0], header.cmd_len, header.dxfer_direction, header.dxfer_len, header.timeout});
    }
    {
        std::lock_guard<std::mutex> hold(slot->mutex);
        slot->commands.push_back(std::move(command));
    }
    slot->queued.notify_all();
    umockdev_ioctl_client_complete(client, static_cast<glong>(sizeof header), 0);
    return TRUE;
}

// An answer read: the one for the request the header names by its pack_id
// when the file asked for that, else the first; EAGAIN when it has not come.
// Its data goes into the request's own area, as the driver moves it then.
gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* s = static_cast<Testbed::State*>(user);
    std::shared_ptr<StorageSlot> slot = LiveSlot(s, client);
    if (!slot) return TRUE;
    UMockdevIoctlData* area = umockdev_ioctl_client_get_arg(client);
    if (area->data_len < static_cast<gint>(sizeof(sg_io_hdr_t))) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    auto* header = reinterpret_cast<sg_io_hdr_t*>(area->data);
    const std::uint64_t id = ClientId(s, *slot, client);
    SgAnswer answer;
    {
        std::lock_guard<std::mutex> hold(slot->mutex);
        const bool byId = slot->matching.count(id) != 0;
        auto it = slot->answers.begin();
        while (it != slot->answers.end() && (it->client != id || (byId && it->packId != header->pack_id))) ++it;
        if (it == slot->answers.end()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        answer = std::move(*it);
        slot->answers.erase(it);
        slot->Unring();
    }
    header->pack_id = answer.packId;
    header->status = answer.status;
    header->masked_status = static_cast<unsigned char>(answer.status >> 1);
    header->host_status = answer.host;
    header->driver_status = answer.driver;
    header->resid = answer.resid;
    header->sb_len_wr = 0;
    header->duration = 1;
    header->info = answer.status != 0 || answer.host != 0 || answer.driver != 0 ? SG_INFO_CHECK : SG_INFO_OK;
    const unsigned int length = header->dxfer_len;
    if (!answer.dataIn.empty() && length > 0) {
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(area, offsetof(sg_io_hdr_t, dxferp), length, &error);
        if (data == nullptr) {
            if (error != nullptr) g_error_free(error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        std::memcpy(data->data, answer.dataIn.data(), std::min<std::size_t>(length, answer.dataIn.size()));
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(sizeof(sg_io_hdr_t)), 0);
    return TRUE;
}

// A file of the node closed: its answers are dropped, as the driver drops
// an orphan's.
void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* s = static_cast<Testbed::State*>(user);
    std::shared_ptr<StorageSlot> slot = SlotOf(s, client);
    const auto id = static_cast<std::uint64_t>(
        reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(client), "livescan-id")));
    if (!slot || id == 0) return;
    std::lock_guard<std::mutex> hold(slot->mutex);
    slot->clients.erase(id);
    slot->matching.erase(id);
    for (auto it = slot->answers.begin(); it != slot->answers.end();) {
        if (it->client != id) {
            ++it;
            continue;
        }
        it = slot->answers.erase(it);
        slot->Unring();
    }
}

}  // namespace

void Testbed::State::Carry(StorageSlot& slot) {
    for (;;) {
        SgCommand command;
        {
            std::unique_lock<std::mutex> lock(slot.mutex);
            slot.queued.wait(lock, [&] { return slot.stopping || !slot.commands.empty(); });
            if (slot.stopping) return;
            command = std::move(slot.commands.front());
            slot.commands.pop_front();
        }
        command.request.data = command.buffer.empty() ? nullptr : command.buffer.data();
        sim::ScsiAnswer done;
        done.status = IoStatus::Failed;
        StorageSlot* carried = &slot;
        if (slot.device) {
            done = slot.device->Execute(command.request, [carried] {
                std::lock_guard<std::mutex> hold(carried->mutex);
                return carried->stopping || carried->unplugged.load();
            });
        }
        SgAnswer answer;
        answer.client = command.client;
        answer.packId = command.packId;
        const bool gone = slot.device && !slot.device->Plugged();
        if (gone) {
            answer.host = 0x01;  // DID_NO_CONNECT: the target went under the command
        } else if (done.status == IoStatus::Done) {
            answer.resid = static_cast<int>(command.request.length - done.moved);
            if (command.request.dataIn)
                answer.dataIn.assign(command.buffer.begin(), command.buffer.begin() + done.moved);
        } else if (done.status == IoStatus::TimedOut) {
            answer.host = 0x03;  // DID_TIME_OUT
        } else {
            answer.status = 0x02;  // CHECK CONDITION
            answer.driver = 0x08;  // DRIVER_SENSE
        }
        {
            std::lock_guard<std::mutex> hold(slot.mutex);
            if (slot.stopping) return;
            // An answer for a file that has closed is dropped.
            if (slot.clients.count(answer.client) != 0 && !slot.unplugged.load()) {
                slot.answers.push_back(std::move(answer));
                slot.Ring();
            }
        }
        if (gone && !slot.unplugged.exchange(true)) {
            HangUp(slot.master);
            Remove(slot.node);
        }
    }
}

Testbed::Testbed() : state_(std::make_unique<State>()) {
    if (pipe2(state_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    state_->bed = umockdev_testbed_new();
    if (state_->bed == nullptr) throw std::runtime_error("umockdev_testbed_new");
    state_->sgHandler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(state_->sgHandler, "handle-ioctl", G_CALLBACK(OnIoctl), state_.get());
    g_signal_connect(state_->sgHandler, "handle-write", G_CALLBACK(OnWrite), state_.get());
    g_signal_connect(state_->sgHandler, "handle-read", G_CALLBACK(OnRead), state_.get());
    g_signal_connect(state_->sgHandler, "client-vanished", G_CALLBACK(OnVanished), state_.get());
}

Testbed::~Testbed() {
    State& s = *state_;
    s.stopping.store(true);
    const char byte = 1;
    if (write(s.wake[1], &byte, 1) != 1) std::perror("wake");
    for (auto& slot : s.hids) {
        if (slot->thread.joinable()) slot->thread.join();
    }
    for (auto& [node, slot] : s.storage) {
        {
            std::lock_guard<std::mutex> hold(slot->mutex);
            slot->stopping = true;
        }
        slot->queued.notify_all();
        if (slot->carrier.joinable()) slot->carrier.join();
        if (slot->bell >= 0) close(slot->bell);
    }
    // The test bed goes with its sysfs tree and its handlers.
    g_object_unref(s.bed);
    g_object_unref(s.sgHandler);
    for (int keeper : s.keepers) close(keeper);
    close(s.wake[0]);
    close(s.wake[1]);
}

std::string Testbed::AddStorage(const StorageSetup& setup) {
    State& s = *state_;
    const int i = s.devices++;
    std::string record;
    const std::string iface = s.UsbRecord(i, setup.usbVendor, setup.usbProduct, setup.serial, "08", record);
    const std::string n = std::to_string(i);
    const std::string host = iface + "/host" + n;
    const std::string target = host + "/target" + n + ":0:0";
    const std::string scsi = target + "/" + n + ":0:0:0";
    const bool cdrom = setup.scsiType == 5;
    const std::string block = cdrom ? "sr" + n : "sd" + DiskLetters(i);
    record += "P: " + host + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_host\n\n";
    record += "P: " + target + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_target\n\n";
    record += "P: " + scsi + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=" + std::to_string(setup.scsiType) +
              "\nA: vendor=" + setup.scsiVendor + "\nA: model=Fingerprint\n\n";
    // The scsi_generic node before the disk, as a kernel adds them: sg takes
    // a SCSI device as it is added, the disk driver probes it afterwards.
    std::string node;
    if (setup.hasGenericNode) {
        node = "/dev/sg" + n;
        record += "P: " + scsi + "/scsi_generic/sg" + n + "\nN: sg" + n +
                  "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=" + node + "\nA: dev=21:" + n + "\n\n";
    }
    record += "P: " + scsi + "/block/" + block + "\nN: " + block +
              "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + block +
              "\nA: dev=" + (cdrom ? "11:" + n : "8:" + std::to_string(16 * i)) + "\n";
    const std::string usb = iface.substr(0, iface.rfind('/'));
    const std::string key = node.empty() ? "/dev/" + block : node;
    s.Added(key, record);
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.syspaths[key] = usb;
    }
    // The handler first, so that the node is the driver's from its first
    // announcement on.
    if (!node.empty()) {
        auto slot = std::make_shared<StorageSlot>();
        slot->device = setup.device;
        slot->node = node;
        slot->syspath = usb;
        {
            std::lock_guard<std::mutex> hold(s.mutex);
            s.storage[node] = slot;
        }
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(s.bed, node.c_str(), s.sgHandler, &error)) {
            if (error != nullptr) g_error_free(error);
            throw std::runtime_error("attach_ioctl " + node);
        }
    }
    s.Add(record);
    if (!node.empty()) {
        std::shared_ptr<StorageSlot> slot = s.storage[node];
        slot->master = umockdev_testbed_get_dev_fd(s.bed, node.c_str());
        char name[128] = {};
        if (slot->master < 0 || ptsname_r(slot->master, name, sizeof name) != 0) {
            throw std::runtime_error("no pty for " + node);
        }
        // By a path the preload does not take for one of the test bed's.
        slot->bell = open(("/" + std::string(name)).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (slot->bell < 0) throw std::runtime_error(std::string("open ") + name);
        termios t{};
        if (tcgetattr(slot->bell, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slot->bell, TCSANOW, &t);
        }
        StorageSlot* carried = slot.get();
        slot->carrier = std::thread([&s, carried] { s.Carry(*carried); });
    }
    return node;
}

std::string Testbed::AddHid(const HidSetup& setup) {
    State& s = *state_;
    const int i = s.devices++;
    const std::vector<std::uint8_t> descriptor = setup.descriptor.empty() ? VendorDescriptor(64, 64) : setup.descriptor;
    std::string record;
    const std::string iface = s.UsbRecord(i, setup.vendor, setup.product, "SIM" + std::to_string(i), "03", record);
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", setup.vendor, setup.product, i + 1);
    const std::string hid = iface + "/" + hidName;
    const std::string n = std::to_string(i);
    const std::string node = "/dev/hidraw" + n;
    record += "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" + Hex4(setup.vendor, true) + ":0000" +
              Hex4(setup.product, true) + "\nE: HID_NAME=Test device\nH: report_descriptor=" + HexBytes(descriptor) +
              "\n\n";
    record += "P: " + hid + "/hidraw/hidraw" + n + "\nN: hidraw" + n + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + node +
              "\nA: dev=245:" + n + "\n";
    s.Added(node, record);
    s.Add(record);

    auto slot = std::make_unique<HidSlot>();
    slot->device = setup.device;
    slot->node = node;
    slot->syspath = iface.substr(0, iface.rfind('/'));
    slot->master = umockdev_testbed_get_dev_fd(s.bed, node.c_str());
    linux_backend::ReportLengths lengths;
    if (linux_backend::ParseReportDescriptor(descriptor.data(), descriptor.size(), lengths)) {
        slot->numbered = lengths.numbered;
        slot->inputLength = lengths.inputLength;
        slot->outputLength = lengths.outputLength;
    }
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.syspaths[node] = slot->syspath;
    }
    if (slot->master >= 0 && slot->inputLength > 1) {
        // A hidraw node hands over whole reports; a pty what it holds. Told
        // to wait for a report's bytes (a read takes at most 64 of them),
        // it says that input is there only once a whole report is.
        termios t{};
        if (tcgetattr(slot->master, &t) == 0) {
            const std::size_t report = slot->numbered ? slot->inputLength : slot->inputLength - 1u;
            t.c_cc[VMIN] = static_cast<cc_t>(report < 64 ? report : 64);
            t.c_cc[VTIME] = 0;
            tcsetattr(slot->master, TCSANOW, &t);
        }
    }
    if (slot->master >= 0 && slot->outputLength > 1 && slot->inputLength > 1) {
        HidSlot* served = slot.get();
        slot->thread = std::thread([&s, served] { s.Serve(*served); });
    }
    s.hids.push_back(std::move(slot));
    return node;
}

void Testbed::Unplug(const std::string& node) {
    State& s = *state_;
    std::shared_ptr<StorageSlot> storage;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        auto it = s.storage.find(node);
        if (it != s.storage.end()) storage = it->second;
    }
    // An sg node whose device has gone polls hung up.
    if (storage && !storage->unplugged.exchange(true)) s.HangUp(storage->master);
    for (auto& slot : s.hids) {
        if (slot->node == node) s.HangUp(slot->master);
    }
    s.Remove(node);
}

// Takes all permissions from the node, so that opening it fails for an ordinary user; root is not
// held back by the mode.
void Testbed::Refuse(const std::string& node) {
    const std::string path = RootDir() + node;
    // The node is a link to a pty, or a file: the mode goes on what it names.
    if (chmod(path.c_str(), 0) != 0) throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

// Returns a copy made under the lock, as the handler may be adding to the list meanwhile.
std::vector<SgRecord> Testbed::SgRequests() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->requests;
}

// The string from umockdev is the caller's to free, so it is copied first; a null one gives an
// empty path.
std::string Testbed::RootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(state_->bed);
    std::string dir = root != nullptr ? root : "";
    g_free(root);
    return dir;
}

}  // namespace livescan::linux_test
