// The Linux side of the HID road test.
//
//   hid_pty_device [options] --link PATH
//       Serves the simulated HID capture device on a pseudo-terminal: the
//       slave is linked at PATH (a dosdevices entry of the Wine prefix), and
//       every output report that arrives on the master is handed to the
//       device, whose input reports go back the same way.
//   hid_pty_device [options] --expect DIR
//       Runs the host scenario natively on the simulated platform with the
//       same device, leaving the expected transcript and images in DIR.
//
// Options: --sensor std|fpc, --in N, --out N (report lengths), --product ID
// (hex), --finger SCRIPT (one 0 or 1 per finger check), --log FILE (one line
// per request the device receives); faults: --silent-after N (the device
// stops sending after N input reports, for good), --stall-frames K (every
// Kth frame stops halfway), --frame-status S (frames answered with status S).
#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../scenario.h"
#include "device/hid_link.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace {

using namespace livescan;

struct Options {
    std::string sensor = "std";
    std::uint16_t inputLength = 65;
    std::uint16_t outputLength = 65;
    std::uint16_t productId = 0x1302;
    std::string finger = "010";
    std::string log;
    std::string link;
    std::string expect;
    int silentAfter = -1;
    int stallFrames = 0;
    int frameStatus = 0;
};

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--sensor")
            o.sensor = value;
        else if (key == "--in")
            o.inputLength = static_cast<std::uint16_t>(std::atoi(value));
        else if (key == "--out")
            o.outputLength = static_cast<std::uint16_t>(std::atoi(value));
        else if (key == "--product")
            o.productId = static_cast<std::uint16_t>(std::strtoul(value, nullptr, 16));
        else if (key == "--finger")
            o.finger = value;
        else if (key == "--log")
            o.log = value;
        else if (key == "--link")
            o.link = value;
        else if (key == "--expect")
            o.expect = value;
        else if (key == "--silent-after")
            o.silentAfter = std::atoi(value);
        else if (key == "--stall-frames")
            o.stallFrames = std::atoi(value);
        else if (key == "--frame-status")
            o.frameStatus = std::atoi(value);
        else
            return false;
    }
    return (o.link.empty() != o.expect.empty()) && (o.sensor == "std" || o.sensor == "fpc") && o.inputLength > 1 &&
           o.outputLength > 1;
}

sim::HidModel Model(const std::string& sensor) {
    if (sensor == "fpc") return sim::MakeHidModel(sim::MakeParams(kSensorFpc1011c, 152, 200, 363, 363, true), 2);
    return sim::StandardHidModel();
}

// Logs each request and moves the finger as the script says before each
// finger check is answered.
void Instrument(sim::SimHidCaptureDevice& device, const Options& o, std::FILE* log) {
    auto checks = std::make_shared<std::size_t>(0);
    sim::SimHidCaptureDevice* d = &device;
    device.OnRequest([d, checks, script = o.finger, log](const sim::HidRequestRecord& r) {
        if (log != nullptr) {
            std::fprintf(log, "request seq %u command %u capacity %u data %02x%02x%02x\n", r.sequence, r.command,
                         r.bulkInCapacity, r.data[0], r.data[1], r.data[2]);
            std::fflush(log);
        }
        if (r.command != 2) return;
        const std::size_t k = (*checks)++;
        if (k < script.size() && script[k] == '1') {
            d->PutFinger();
        } else {
            d->LiftFinger();
        }
    });
}

int Expect(const Options& o, std::FILE* log) {
    if (chdir(o.expect.c_str()) != 0) {
        std::perror(o.expect.c_str());
        return 2;
    }
    sim::SimPlatform::Instance().Reset();
    auto device =
        sim::PlugHidDevice(Model(o.sensor), o.inputLength, o.outputLength, sim::kSimHidPath, kHidVendorId, o.productId);
    Instrument(*device, o, log);
    const wine_hid::Api api{&LIVESCAN_Init,
                            &LIVESCAN_Close,
                            &LIVESCAN_SetBright,
                            &LIVESCAN_SetContrast,
                            &LIVESCAN_GetFPRawData,
                            &LIVESCAN_GetFPBmpData,
                            &LIVESCAN_GetDeviceSerialNumber,
                            &LIVESCAN_SetBeep,
                            &LIVESCAN_CheckFinger};
    std::FILE* transcript = std::fopen("transcript.txt", "w");
    if (transcript == nullptr) return 2;
    const int rc = wine_hid::RunScenario(api, transcript);
    std::fclose(transcript);
    return rc;
}

bool ReadWhole(int fd, std::uint8_t* buffer, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, buffer + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteWhole(int fd, const std::uint8_t* buffer, std::size_t length) {
    std::size_t put = 0;
    while (put < length) {
        const ssize_t n = write(fd, buffer + put, length - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    return true;
}

int Serve(const Options& o, std::FILE* log) {
    // Gone with the test script, even when it is killed at its time limit:
    // this program would otherwise wait on the terminal for ever.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 2;
    }
    const std::string slavePath = ptsname(master);
    // Kept open for the whole run: the last close of the slave would reset
    // the terminal under Wine.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        std::perror(slavePath.c_str());
        return 2;
    }
    // Raw: reports are binary, and a 0x03 byte must not signal the
    // wineserver, which takes the terminal as its controlling one.
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &t) != 0) {
        std::perror("tcsetattr");
        return 2;
    }
    unlink(o.link.c_str());
    if (symlink(slavePath.c_str(), o.link.c_str()) != 0) {
        std::perror(o.link.c_str());
        return 2;
    }

    sim::SimHidCaptureDevice device(Model(o.sensor), o.inputLength, o.outputLength);
    Instrument(device, o, log);
    if (o.silentAfter >= 0) device.FallSilentAfterReports(o.silentAfter);
    device.StallFrames(o.stallFrames);
    device.SetFrameStatus(o.frameStatus);
    std::vector<std::uint8_t> output(o.outputLength);
    std::vector<std::uint8_t> input(o.inputLength);
    while (ReadWhole(master, output.data(), output.size())) {
        std::uint32_t done = 0;
        if (device.WriteReport(output.data(), o.outputLength, done) != IoStatus::Done) {
            std::fprintf(stderr, "hid_pty_device: output report refused\n");
        }
        // What the device has to send goes out at once; a device that has
        // fallen silent has nothing more.
        while (device.PendingInputReports() > 0) {
            if (device.ReadReport(input.data(), o.inputLength, done, sim::Stopped{}) != IoStatus::Done) break;
            if (!WriteWhole(master, input.data(), done)) return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--sensor std|fpc] [--in N] [--out N] [--product HEX] [--finger 010] "
                     "[--log FILE] (--link PATH | --expect DIR)\n",
                     argv[0]);
        return 2;
    }
    std::FILE* log = o.log.empty() ? nullptr : std::fopen(o.log.c_str(), "w");
    const int rc = o.link.empty() ? Expect(o, log) : Serve(o, log);
    if (log != nullptr) std::fclose(log);
    return rc;
}
