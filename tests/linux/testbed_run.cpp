// livescan_testbed_run SCENARIO -- PROGRAM [ARGS...]
//
// Builds the umockdev test bed SCENARIO names and runs PROGRAM in it (a
// child that inherits the preload and UMOCKDEV_DIR), serving its devices
// until it ends; exits with the program's status. Scenarios:
//   storage   the maker's disk (a synthetic finger, seed 2, one impression)
//   hid       the maker's HID device (the same finger)
//   survey    a disk of another maker, a disk of the maker's that refuses
//             identification, the maker's disk, the maker's CD-ROM, a HID
//             device of another maker and the maker's HID device
//   refused   a disk of another maker, the maker's disk, a HID device of
//             another maker and the maker's HID device, all refusing the
//             user, then the maker's HID device that admits him; as root the scenario runs again
//             as nobody (or, where nobody may not run it, as root without
//             capabilities), whom the nodes refuse
//   nosg      the maker's disk without a scsi_generic node (the sg driver
//             not loaded), then the maker's HID device
//   malformed the maker's HID device with a report descriptor cut short
//   silent    the maker's disk whose USB serial runs on for 1,500 bytes,
//             refusing the user (as `refused` does, as root the scenario
//             runs as nobody), and the maker's HID device that never answers
//   none      no device at all
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/synthetic_finger.h"
#include "testbed.h"

namespace {

using namespace livescan;
using namespace livescan::linux_test;

sim::FingerSettings Finger() {
    sim::FingerSettings finger;
    finger.seed = 2;
    finger.firstImpression = 1;
    finger.sameImpression = true;
    return finger;
}

DeviceParams Native() {
    return sim::MakeParams(kSensor256x360, 256, 360, 500, 500);
}

StorageSetup MakersDisk(int type = 0) {
    StorageSetup setup;
    setup.scsiType = type;
    setup.device = std::make_shared<sim::SimStorageDevice>(sim::ParamsFingerModel(Native(), Finger()));
    return setup;
}

HidSetup MakersHid() {
    HidSetup setup;
    setup.device = std::make_shared<sim::SimHidCaptureDevice>(sim::HidFingerModel(Native(), Finger()));
    setup.device->PutFinger();
    return setup;
}

HidSetup ForeignHid() {
    HidSetup setup;
    setup.vendor = 0x046D;
    setup.product = 0xC077;
    return setup;
}

bool WaitFor(pid_t child, int& status) {
    for (;;) {
        if (waitpid(child, &status, 0) == child) return true;
        if (errno != EINTR) return false;
    }
}

// Whether the user nobody could run the program at `path` (and so every
// library beside it in the build tree): asked of a child that becomes nobody.
bool NobodyMayRun(const char* path) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        _exit(access(path, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (!WaitFor(child, status)) {
        std::perror("waitpid");
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Root opens every node whatever its mode: the nodes can refuse only a user
// without that privilege. That is nobody, when nobody may run this program
// where it lies; otherwise root without capabilities, for whom a node's
// mode counts as it does for its owner. Both hold for the program run in
// the test bed, since it is started afterwards.
bool GiveUpPrivilege() {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    if (NobodyMayRun(self)) return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    for (int cap = 0; cap < 64; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);  // beyond the last: EINVAL
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return syscall(SYS_capset, &header, none) == 0;
}

bool Build(const std::string& scenario, Testbed& bed) {
    if (scenario == "storage") {
        bed.AddStorage(MakersDisk());
    } else if (scenario == "hid") {
        bed.AddHid(MakersHid());
    } else if (scenario == "survey") {
        StorageSetup foreign;
        foreign.usbVendor = 0x0781;
        foreign.usbProduct = 0x5567;
        foreign.scsiVendor = "SanDisk";
        sim::StorageModel model = sim::ParamsModel(Native());
        std::memcpy(model.inquiry.data() + 8, "SanDisk  ", 9);
        foreign.device = std::make_shared<sim::SimStorageDevice>(model);
        bed.AddStorage(foreign);
        StorageSetup impostor = MakersDisk();
        impostor.serial = "0002";
        std::memcpy(impostor.device->Model().product.data(), "ACME-", 5);
        bed.AddStorage(impostor);
        bed.AddStorage(MakersDisk());
        bed.AddStorage(MakersDisk(5));
        bed.AddHid(ForeignHid());
        bed.AddHid(MakersHid());
    } else if (scenario == "refused") {
        StorageSetup foreign = MakersDisk();
        foreign.usbVendor = 0x0781;
        foreign.usbProduct = 0x5567;
        bed.Refuse(bed.AddStorage(foreign));
        bed.Refuse(bed.AddStorage(MakersDisk()));
        bed.Refuse(bed.AddHid(ForeignHid()));
        bed.Refuse(bed.AddHid(MakersHid()));
        bed.AddHid(MakersHid());
    } else if (scenario == "nosg") {
        StorageSetup disk = MakersDisk();
        disk.hasGenericNode = false;
        bed.AddStorage(disk);
        bed.AddHid(MakersHid());
    } else if (scenario == "malformed") {
        HidSetup setup = MakersHid();
        setup.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95};
        bed.AddHid(setup);
    } else if (scenario == "silent") {
        StorageSetup named = MakersDisk();
        named.serial = std::string(1500, 'Z');
        bed.Refuse(bed.AddStorage(named));
        HidSetup silent = MakersHid();
        silent.device = nullptr;
        bed.AddHid(silent);
    } else if (scenario != "none") {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: %s SCENARIO -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string scenario = argv[1];
    if ((scenario == "refused" || scenario == "silent") && geteuid() == 0 && !GiveUpPrivilege()) {
        std::perror("giving up root's privilege");
        return 2;
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
        std::fprintf(stderr, "%s: run it under umockdev-wrapper\n", argv[0]);
        return 2;
    }
    Testbed bed;
    if (!Build(scenario, bed)) {
        std::fprintf(stderr, "%s: no scenario '%s'\n", argv[0], scenario.c_str());
        return 2;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        _exit(127);
    }
    int status = 0;
    if (!WaitFor(child, status)) {
        std::perror("waitpid");
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
