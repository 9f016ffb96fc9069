/*
 * Builds a fake /dev and /sys with umockdev and puts simulated capture devices behind its nodes.
 * Each added device is written out as a chain of sysfs records, from a USB device down to its
 * node, and the node's path is the key for everything done to it later. Commands to a scsi_generic
 * node reach the simulator through one shared ioctl handler; reports to a hidraw node pass through
 * a pty served by a thread of its own. Test calls, handler and threads meet in one State, whose
 * mutex guards the two maps and the request list. Teardown must stop the threads before the test
 * bed goes.
 */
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
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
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

// Held by shared_ptr so that the ioctl handler can go on using a slot after it has let go of the
// mutex.
struct StorageSlot {
    std::shared_ptr<sim::SimStorageDevice> device;
    std::string syspath;
    // Atomic because the handler reads it without the mutex, possibly while Unplug sets it.
    std::atomic<bool> unplugged{false};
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

// The vector of HID slots is not under the mutex: AddHid, Unplug and the destructor use it, the
// serving threads only the slot they were given.
struct Testbed::State {
    UMockdevTestbed* bed = nullptr;
    UMockdevIoctlBase* sgHandler = nullptr;
    int devices = 0;
    mutable std::mutex mutex;
    // Entries stay after an unplug, so that the handler still finds the slot and sees its flag.
    std::map<std::string, std::shared_ptr<StorageSlot>> storage;  // by node
    // An entry lasts as long as the device is present; taking it out is what makes a removal
    // happen once.
    std::map<std::string, std::string> syspaths;                  // by node, every device
    std::vector<std::unique_ptr<HidSlot>> hids;
    std::vector<SgRecord> requests;
    int wake[2] = {-1, -1};  // ends the HID threads
    std::atomic<bool> stopping{false};

    void Add(const std::string& record) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
            // The message is copied before the GError that owns it is freed.
            const std::string message = error != nullptr ? error->message : "unknown";
            if (error != nullptr) g_error_free(error);
            throw std::runtime_error("umockdev: " + message);
        }
    }

    // The USB device and its interface; returns the interface's sysfs path.
    std::string AddUsb(int index, std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                       const char* interfaceClass) {
        // Index 0 gives port 1-1 and devnum 2, as device number 1 on a bus is its root hub.
        const std::string port = "1-" + std::to_string(index + 1);
        const std::string usb = std::string(kUsbRoot) + "/" + port;
        std::string record = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + Hex4(vendor) +
                             "\nA: idProduct=" + Hex4(product) +
                             "\nA: busnum=1\nA: devnum=" + std::to_string(index + 2) + "\n";
        // A device without a serial gets no attribute at all rather than an empty one.
        if (!serial.empty()) record += "A: serial=" + serial + "\n";
        // The leading line break makes the blank line that ends the device's record and starts the
        // interface's.
        record += "\nP: " + usb + "/" + port +
                  ":1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=" + interfaceClass + "\n";
        Add(record);
        return usb + "/" + port + ":1.0";
    }

    // May be called twice for one node, by Unplug and by the node's own thread: lookup and erase
    // share one lock, so only the first caller goes on to umockdev. It takes the mutex itself, so
    // the caller must not hold it.
    void Remove(const std::string& node) {
        std::string syspath;
        {
            std::lock_guard<std::mutex> hold(mutex);
            auto it = syspaths.find(node);
            if (it == syspaths.end()) return;
            syspath = it->second;
            syspaths.erase(it);
        }
        umockdev_testbed_remove_device(bed, ("/sys" + syspath).c_str());
    }

    // A removed hidraw node hangs up on its reader: the master end is
    // closed by putting /dev/null in its place, so that the test bed's own
    // close at the end closes that instead.
    static void HangUp(HidSlot& slot) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            // dup2 replaces the descriptor in one step, so its number is never free for another
            // open to take.
            dup2(null, slot.master);
            close(null);
        }
    }

    // Runs on the slot's thread until it is stopped, the pty ends or fails, or the device unplugs
    // itself. It gathers output reports to their full length, hands each to the simulator and
    // writes back whatever input reports that produces.
    void Serve(HidSlot& slot) {
        std::vector<std::uint8_t> output(slot.outputLength);
        std::vector<std::uint8_t> input(slot.inputLength);
        std::size_t got = 0;
        for (;;) {
            // No time limit is needed: the second descriptor becomes readable at teardown and ends
            // the wait.
            pollfd watched[2] = {{slot.master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(watched, 2, -1) < 0 && errno != EINTR) return;
            if (stopping.load() || (watched[1].revents & POLLIN) != 0) return;
            if ((watched[0].revents & POLLIN) == 0) continue;
            // Asks only for what the current report still lacks, so bytes of the next one stay in
            // the pty. With a length of 65 and 40 bytes held, at most 25 are read.
            const ssize_t n = read(slot.master, output.data() + got, output.size() - got);
            // Zero is the end of the file, which is also what /dev/null gives once HangUp has put
            // it in the master's place.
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
                // The simulator's reports start with the ID byte, but hidraw delivers it only for
                // numbered reports. An unnumbered 65-byte report therefore goes out as its last 64
                // bytes.
                const std::uint8_t* report = slot.numbered ? input.data() : input.data() + 1;
                const std::size_t length = slot.numbered ? done : done - 1;
                if (write(slot.master, report, length) != static_cast<ssize_t>(length)) return;
            }
            // Looked at after the answers are sent, so a device that unplugs on a command still
            // delivers what it had pending. The sysfs entry goes before the hang-up, so a reader
            // that sees the end no longer finds the device listed.
            if (!slot.device->Plugged()) {
                Remove(slot.node);
                HangUp(slot);
                return;
            }
        }
    }
};

namespace {

// Answers SG_IO on the scsi_generic nodes from the simulated storage devices.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    // Each path completes the client exactly once and returns TRUE, which tells umockdev that the
    // request has been dealt with.
    auto* s = static_cast<Testbed::State*>(user);
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    // The slot is copied out under the lock and the lock dropped: the command may take long, and
    // Remove further down needs the same mutex.
    std::shared_ptr<StorageSlot> slot;
    {
        std::lock_guard<std::mutex> hold(s->mutex);
        auto it = s->storage.find(umockdev_ioctl_client_get_devnode(client));
        if (it != s->storage.end()) slot = it->second;
    }
    if (!slot || slot->unplugged.load()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    GError* error = nullptr;
    // The caller's memory is reached through umockdev: first the header, then the buffers its
    // pointers name. What is changed in the header below is what the caller gets back.
    UMockdevIoctlData* headerData =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t), &error);
    if (headerData == nullptr) {
        if (error != nullptr) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    auto* header = reinterpret_cast<sg_io_hdr_t*>(headerData->data);
    ScsiRequest request;
    // Bounds the copy by the request's own command block, whatever length the caller states.
    const std::size_t cmdLength = header->cmd_len < sizeof request.cdb ? header->cmd_len : sizeof request.cdb;
    UMockdevIoctlData* cmd = umockdev_ioctl_data_resolve(headerData, offsetof(sg_io_hdr_t, cmdp), cmdLength, &error);
    // A command without data has no buffer to resolve, so a null result is an error only when a
    // length was given.
    UMockdevIoctlData* data =
        header->dxfer_len > 0
            ? umockdev_ioctl_data_resolve(headerData, offsetof(sg_io_hdr_t, dxferp), header->dxfer_len, &error)
            : nullptr;
    if (header->interface_id != 'S' || cmd == nullptr || (header->dxfer_len > 0 && data == nullptr)) {
        if (error != nullptr) g_error_free(error);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    std::memcpy(request.cdb, cmd->data, cmdLength);
    request.cdbLength = static_cast<std::uint8_t>(header->cmd_len);
    request.dataIn = header->dxfer_direction == SG_DXFER_FROM_DEV;
    request.data = data != nullptr ? data->data : nullptr;
    request.length = header->dxfer_len;
    // The header's limit is in milliseconds, the request's in whole seconds, rounded down: 3600000
    // becomes 3600, 1500 becomes 1.
    request.timeoutSeconds = header->timeout / 1000;
    {
        std::lock_guard<std::mutex> hold(s->mutex);
        // Recorded before the command runs and with the header's own values, so commands that fail
        // or time out are listed too.
        s->requests.push_back(
            SgRecord{request.cdb[0], header->cmd_len, header->dxfer_direction, header->dxfer_len, header->timeout});
    }
    sim::ScsiAnswer answer;
    // The answer that stands when the slot has no device: such a node reports a check condition to
    // each command.
    answer.status = IoStatus::Failed;
    if (slot->device) answer = slot->device->Execute(request, [] { return false; });
    // Starts from the all-good outcome; each branch below sets only the fields that differ.
    header->status = 0;
    header->host_status = 0;
    header->driver_status = 0;
    header->resid = 0;
    // Tested before the answer's status: a device that went away during the command reports that,
    // even if its answer says Done.
    if (slot->device && !slot->device->Plugged()) {
        // Unplugged under the command: the adapter reports the target gone.
        slot->unplugged.store(true);
        header->host_status = 0x01;  // DID_NO_CONNECT
        s->Remove(umockdev_ioctl_client_get_devnode(client));
    } else if (answer.status == IoStatus::Done) {
        // The residue is what was not moved: 36 bytes asked and 16 moved give 20.
        header->resid = static_cast<int>(request.length - answer.moved);
    } else if (answer.status == IoStatus::TimedOut) {
        header->host_status = 0x03;  // DID_TIME_OUT
    } else {
        // A failed command is a check condition without sense data, hence the sense length of 0.
        header->status = 0x02;         // CHECK CONDITION
        header->driver_status = 0x08;  // DRIVER_SENSE
        header->sb_len_wr = 0;
    }
    // The ioctl itself succeeds even when the command did not; the caller learns the command's
    // outcome from the header alone.
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
}

}  // namespace

// One handler object serves all storage nodes and gets the State as its user data. The State lives
// on the heap behind state_, so that pointer stays good until the destructor.
Testbed::Testbed() : state_(std::make_unique<State>()) {
    if (pipe2(state_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    state_->bed = umockdev_testbed_new();
    if (state_->bed == nullptr) throw std::runtime_error("umockdev_testbed_new");
    state_->sgHandler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(state_->sgHandler, "handle-ioctl", G_CALLBACK(OnIoctl), state_.get());
}

// The order matters: the threads use the test bed and the pipe, so they are woken and joined
// before either is released.
Testbed::~Testbed() {
    State& s = *state_;
    s.stopping.store(true);
    const char byte = 1;
    // One byte wakes every thread, because none of them reads it and the pipe stays readable.
    if (write(s.wake[1], &byte, 1) != 1) std::perror("wake");
    for (auto& slot : s.hids) {
        // Slots that were never served have no thread to join.
        if (slot->thread.joinable()) slot->thread.join();
    }
    // The test bed goes with its sysfs tree and its handlers.
    g_object_unref(s.bed);
    g_object_unref(s.sgHandler);
    close(s.wake[0]);
    close(s.wake[1]);
}

// Returns the scsi_generic node, or an empty string for a device set up without one. Such a device
// has only its block node and is in neither map, so Unplug cannot reach it.
std::string Testbed::AddStorage(const StorageSetup& setup) {
    State& s = *state_;
    // Storage and HID devices share the counter, so a storage device added after one HID device is
    // sg1 and sdb, not sg0 and sda.
    const int i = s.devices++;
    const std::string iface = s.AddUsb(i, setup.usbVendor, setup.usbProduct, setup.serial, "08");
    const std::string n = std::to_string(i);
    const std::string host = iface + "/host" + n;
    const std::string target = host + "/target" + n + ":0:0";
    const std::string scsi = target + "/" + n + ":0:0:0";
    // SCSI peripheral type 5 is a CD-ROM drive, which gets an sr node with major 11; other types
    // appear as an sd disk with major 8.
    const bool cdrom = setup.scsiType == 5;
    const std::string block = cdrom ? "sr" + n : std::string("sd") + static_cast<char>('a' + i);
    std::string record = "P: " + host + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_host\n\n";
    record += "P: " + target + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_target\n\n";
    record += "P: " + scsi + "\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: type=" + std::to_string(setup.scsiType) +
              "\nA: vendor=" + setup.scsiVendor + "\nA: model=Fingerprint\n\n";
    // Disks are 16 minors apart, the rest being for partitions: index 2 is sdc with 8:32.
    record += "P: " + scsi + "/block/" + block + "\nN: " + block +
              "\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: DEVNAME=/dev/" + block +
              "\nA: dev=" + (cdrom ? "11:" + n : "8:" + std::to_string(16 * i)) + "\n\n";
    std::string node;
    if (setup.hasGenericNode) {
        node = "/dev/sg" + n;
        record += "P: " + scsi + "/scsi_generic/sg" + n + "\nN: sg" + n +
                  "\nE: SUBSYSTEM=scsi_generic\nE: DEVNAME=" + node + "\nA: dev=21:" + n + "\n";
    }
    s.Add(record);
    // Cutting the interface off leaves the USB device's path, so an unplug takes away the device
    // itself and not just its node.
    const std::string usb = iface.substr(0, iface.rfind('/'));
    std::lock_guard<std::mutex> hold(s.mutex);
    if (!node.empty()) {
        auto slot = std::make_shared<StorageSlot>();
        slot->device = setup.device;
        slot->syspath = usb;
        // Entered before the handler is attached, so that a command arriving at once finds its
        // slot.
        s.storage[node] = slot;
        s.syspaths[node] = usb;
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(s.bed, node.c_str(), s.sgHandler, &error)) {
            if (error != nullptr) g_error_free(error);
            throw std::runtime_error("attach_ioctl " + node);
        }
    }
    return node;
}

// The node is served only if the descriptor parses and has data in both directions; otherwise it
// exists and can be opened, but nothing answers.
std::string Testbed::AddHid(const HidSetup& setup) {
    State& s = *state_;
    const int i = s.devices++;
    const std::vector<std::uint8_t> descriptor = setup.descriptor.empty() ? VendorDescriptor(64, 64) : setup.descriptor;
    const std::string iface = s.AddUsb(i, setup.vendor, setup.product, "SIM" + std::to_string(i), "03");
    char hidName[32];
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", setup.vendor, setup.product, i + 1);
    const std::string hid = iface + "/" + hidName;
    const std::string n = std::to_string(i);
    const std::string node = "/dev/hidraw" + n;
    // HID_ID holds the bus, then vendor and product in upper case padded to eight digits, hence
    // the four zeros before each.
    std::string record = "P: " + hid + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" + Hex4(setup.vendor, true) + ":0000" +
                         Hex4(setup.product, true) +
                         "\nE: HID_NAME=Test device\nH: report_descriptor=" + HexBytes(descriptor) + "\n\n";
    record += "P: " + hid + "/hidraw/hidraw" + n + "\nN: hidraw" + n + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + node +
              "\nA: dev=245:" + n + "\n";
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
    // A length of 1 would be the ID byte alone, so only more than that means there is input data.
    if (slot->master >= 0 && slot->inputLength > 1) {
        // A hidraw node hands over whole reports; a pty what it holds. Told
        // to wait for a report's bytes (a read takes at most 64 of them),
        // it says that input is there only once a whole report is.
        termios t{};
        if (tcgetattr(slot->master, &t) == 0) {
            // An unnumbered length of 65 waits for 64 bytes; a numbered one of 4 waits for all 4,
            // its ID byte being sent too.
            const std::size_t report = slot->numbered ? slot->inputLength : slot->inputLength - 1u;
            t.c_cc[VMIN] = static_cast<cc_t>(report < 64 ? report : 64);
            t.c_cc[VTIME] = 0;
            tcsetattr(slot->master, TCSANOW, &t);
        }
    }
    if (slot->master >= 0 && slot->outputLength > 1 && slot->inputLength > 1) {
        // The plain pointer stays valid when the vector grows: only the unique_ptr moves, not the
        // slot it owns.
        HidSlot* served = slot.get();
        slot->thread = std::thread([&s, served] { s.Serve(*served); });
    }
    s.hids.push_back(std::move(slot));
    return node;
}

// A node that is not known is left alone. For a HID node the serving thread is not joined here but
// in the destructor.
void Testbed::Unplug(const std::string& node) {
    State& s = *state_;
    {
        // The flag is set before the sysfs entry goes, so later commands on a still open node get
        // ENODEV. The block ends the lock before Remove takes it again.
        std::lock_guard<std::mutex> hold(s.mutex);
        auto it = s.storage.find(node);
        if (it != s.storage.end()) it->second->unplugged.store(true);
    }
    for (auto& slot : s.hids) {
        if (slot->node == node) State::HangUp(*slot);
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
