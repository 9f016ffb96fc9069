// The simulated device the simulation options describe, built and plugged
// into the simulated platform with its timed events: the capture tool's
// native build and the simulated-device DLL set up their device here, so
// that the same words give the same sensor, finger, faults and serial in
// both.
//
// Every device plugged in here has a serial text that begins with SIM: its
// information block holds "SIM" and the seed's last four digits at bytes 10
// to 16 and "DEMO" at bytes 26 to 29 (SIM0007DEMO for seed 7), which
// LIVESCAN_GetDesc and the serial block show.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulation_options.h"

namespace livescan::sim {

enum class SetupStatus {
    Ok,
    Usage,   // the options cannot be served: an unknown sensor, --finger-after
             // without hid, a replayed file of the wrong size
    Failed,  // a file could not be read or written
};

struct SetupResult {
    SetupStatus status = SetupStatus::Ok;
    std::string message;  // what went wrong, or the lines that describe the device
};

class Simulation {
public:
    using Say = std::function<void(const std::string& line)>;

    // The process's one simulation, as the simulated platform is one.
    static Simulation& Instance();
    ~Simulation();

    // Builds the device `options` describe and plugs it into the simulated
    // platform, which the caller has emptied (or which is new); sets the
    // platform's bus time, and hooks the timed events (--unplug-after,
    // --replug-after, --finger-after) to the platform's sleeps and the
    // device's commands, where they take effect once their time has come.
    // Times count from the end of this call. `say` prints each event's line.
    SetupResult Plug(const SimulationOptions& options, Say say);
    // The same for several devices at once, each with its timed events: the
    // first at the interface a single device has, the others beside it
    // (disks ...#0002#..., HID ...&0002#...); every device's USB serial
    // number is its whole seed (four digits at least). Bus time is on when any device asks for it.
    SetupResult PlugAll(const std::vector<SimulationOptions>& devices, Say say);
    // The timed events whose time has come now take effect (they do so at
    // the platform's sleeps and the devices' commands by themselves; a
    // simulated-device build also calls this whenever the library lists
    // the interfaces, so that a watch sees them without a call sleeping).
    void TimeHasCome();
    // Unhooks the timed events from the platform.
    void Unhook();

    // One line on the transport of the plugged device.
    std::string TransportLine() const;
    // Why the library refuses the simulated sensor's parameter record, by
    // the library's own checks on the transport in use; empty when it takes
    // the record.
    std::string RecordRefusal() const;

    struct State;

private:
    Simulation();
    std::unique_ptr<State> state_;
};

// Brings the synthetic finger of the device `options` describe from the
// cache of master prints (master_print_cache.h) when it is there, in about
// a millisecond, so that its first capture takes no longer than any other.
// Never makes a finger (its first frame does, in some tens of milliseconds),
// and does nothing for options Plug refuses, a replayed frame or a sensor
// record the library will refuse, whose finger no frame ever shows.
void PrepareFrames(const SimulationOptions& options);

}  // namespace livescan::sim
