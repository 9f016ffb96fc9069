// Tests of the extended interface on the simulated platform: a clean
// process for each test (SimTest), with every handle of the extended
// interface closed at its end, and readers of both forms to plug in.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "livescan.h"
#include "livescan_ex.h"
#include "readers/teardown.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "sim_fixture.h"

namespace livescan {

// The serial text SSSSSSS + TTTT at the information block's places.
template <std::size_t N>
void SetSerialText(std::array<std::uint8_t, N>& info, const char* first7, const char* last4) {
    std::memcpy(&info[10], first7, 7);
    std::memcpy(&info[26], last4, 4);
}

class ReadersTest : public SimTest {
protected:
    void TearDown() override {
        readers::CloseEveryHandle();
        SimTest::TearDown();
    }

public:  // the plugging helpers, for the tests' own fixtures too
    // A 256 x 360 storage reader whose serial text is `serial7` + "ABCD", at
    // `path`, its frames the pattern of `seed`.
    std::shared_ptr<sim::SimStorageDevice> PlugStorage(const char* serial7, const std::string& path,
                                                       std::uint32_t seed = 1) {
        sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
        SetSerialText(model.info, serial7, "ABCD");
        model.frame[0] = model.frame[1] = sim::PatternFrame(92160, seed);
        return sim::PlugStorageDevice(std::move(model), path);
    }
    std::shared_ptr<sim::SimHidCaptureDevice> PlugHid(const char* serial7, const std::string& path,
                                                      std::uint32_t seed = 2) {
        sim::HidModel model = sim::MakeHidModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500), seed);
        SetSerialText(model.info, serial7, "HIDX");
        return sim::PlugHidDevice(std::move(model), 65, 65, path);
    }

protected:
    static std::string IdOf(const char* serial7, const char* last4) { return std::string(serial7) + last4 + "/0001"; }

    LSX_Reader Open(const std::string& id) {
        LSX_Reader reader = nullptr;
        EXPECT_EQ(LSX_OpenReader(id.c_str(), &reader, 5000, nullptr), LSX_OK) << id;
        return reader;
    }

    static std::vector<std::uint8_t> Capture(LSX_Reader reader, int deadlineMs = 5000) {
        std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
        EXPECT_EQ(LSX_Capture(reader, image.data(), deadlineMs, nullptr, nullptr), LSX_OK);
        return image;
    }

    static double MsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
};

}  // namespace livescan
