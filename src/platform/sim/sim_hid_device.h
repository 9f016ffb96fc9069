// A simulated capture device in its HID form.
//
// The simulated platform routes a HID handle's report reads and writes here.
#pragma once

#include <cstdint>

namespace livescan::sim {

class SimHidDevice {
public:
    virtual ~SimHidDevice() = default;

    // Report lengths, report-ID byte included.
    virtual std::uint16_t InputReportLength() const = 0;
    virtual std::uint16_t OutputReportLength() const = 0;
    // One output report written by the host. False: the write fails.
    virtual bool WriteReport(const std::uint8_t* report, std::uint32_t length, std::uint32_t& done) = 0;
    // One input report for the host. False: the read fails.
    virtual bool ReadReport(std::uint8_t* report, std::uint32_t length, std::uint32_t& done) = 0;
    // False once unplugged: the interface is no longer listed.
    virtual bool Plugged() = 0;
};

}  // namespace livescan::sim
