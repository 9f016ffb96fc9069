// The simulated device as the simulation options set it up (the capture
// tool's native build and the simulated-device DLL share this): its serial
// text names it simulated on every transport, its timed events come at their
// time whether or not the library sleeps, and bus time covers the proxy
// service's transfers too.
#include <random>
#include <string>
#include <vector>

#include <cstring>
#include <filesystem>

#include "livescan.h"
#include "sim/library_configuration.h"
#include "sim/master_print_cache.h"
#include "sim/scoped_variable.h"
#include "sim/simulation.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

class SimulationTest : public SimTest {
protected:
    void Plug(const std::string& text) {
        std::vector<std::string> words;
        std::string error;
        ASSERT_TRUE(sim::SplitWords(text, words, error));
        sim::SimulationOptions options;
        ASSERT_EQ(sim::ParseSimulationWords(words, options), "");
        const sim::SetupResult setup = sim::Simulation::Instance().Plug(options, [](const std::string&) {});
        ASSERT_EQ(setup.status, sim::SetupStatus::Ok) << setup.message;
    }
    void TearDown() override {
        sim::Simulation::Instance().Unhook();
        SimTest::TearDown();
    }

    // The description's text after its lead byte, as ASCII (its Chinese
    // parts as '?').
    static std::string Description() {
        unsigned char desc[LIVESCAN_DESC_BYTES + 2] = {};
        EXPECT_EQ(LIVESCAN_GetDesc(reinterpret_cast<char*>(desc)), 1);
        std::string text;
        for (int i = 1; i + 1 < LIVESCAN_DESC_BYTES && (desc[i] != 0 || desc[i + 1] != 0); i += 2)
            text += desc[i + 1] == 0 && desc[i] < 0x80 ? static_cast<char>(desc[i]) : '?';
        return text;
    }
};

TEST_F(SimulationTest, EverySimulatedDevicesSerialBeginsWithSimAndTheSeed) {
    struct Case {
        const char* options;
        const char* serial;
    };
    const Case cases[] = {
        {"--seed 7", "SIM0007DEMO"},
        {"--transport hid --seed 123456", "SIM3456DEMO"},
        {"--transport proxy --sensor 400x302 --seed 0", "SIM0000DEMO"},
        {"--sensor fpc1011c-flipped --seed 42", "SIM0042DEMO"},
    };
    for (const Case& c : cases) {
        ResetProcessState();
        sim.Reset();
        Plug(c.options);
        ASSERT_EQ(LIVESCAN_Init(), 1) << c.options;
        EXPECT_EQ(Description().substr(0, 21), std::string("583920174") + c.serial + ",") << c.options;
        unsigned char serial[LIVESCAN_SERIAL_BYTES] = {};
        ASSERT_EQ(LIVESCAN_GetDeviceSerialNumber(0, serial), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(serial + 10), 7), std::string(c.serial, 7)) << c.options;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(serial + 26), 4), "DEMO") << c.options;
        LIVESCAN_Close();
    }
}

TEST_F(SimulationTest, TheFingerComesAtItsTimeWithoutTheLibrarySleeping) {
    // As under the DLL, where the host waits in its own Sleep and the
    // library is only asked again later.
    Plug("--transport hid --finger-after 1500");
    const std::uint32_t start = sim.Now();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    int state = -1;
    ASSERT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 0);
    // Init waited out the link's quiet time on the clock.
    sim.Advance(start + 1499 - sim.Now());
    ASSERT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 0) << "a millisecond early";
    sim.Advance(1);
    ASSERT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 1);
    LIVESCAN_Close();
}

TEST_F(SimulationTest, BusTimeCoversWhatTheProxyServiceCarries) {
    Plug("--transport proxy --bus-time");
    ASSERT_EQ(LIVESCAN_Init(), 1);
    std::vector<unsigned char> image(LIVESCAN_IMAGE_BYTES);
    const std::uint32_t start = sim.Now();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
    // Three frames of 92160 bytes at 53248000 bytes a second: 5.19 ms.
    EXPECT_EQ(sim.Now() - start, 5u);
    LIVESCAN_Close();
}

// A simulated-device build sets its device up as the library first looks
// for one, inside Init: the finger is grown only when its first frame is
// drawn, a finger in the cache is brought in at once, and a configuration
// whose frames are never drawn brings in none.
class FingerSetupTest : public SimulationTest {
protected:
    void SetUp() override {
        SimulationTest::SetUp();
        // A folder of this run's own: test runs of other build trees may be
        // under way at the same time.
        folder_ = std::filesystem::temp_directory_path() /
                  ("livescan-finger-setup-test-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(folder_);
        sim::ForgetMasterPrints();
    }
    void TearDown() override {
        sim::ForgetMasterPrints();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        SimulationTest::TearDown();
    }
    static void SetUpDevice(const std::string& words) {
        sim::Configuration configuration;
        configuration.source = "test";
        configuration.text = words;
        sim::SetUpConfiguredDevice(configuration, [](const std::string&, bool) {});
    }
    std::filesystem::path folder_;
};

TEST_F(FingerSetupTest, InitLeavesTheFingerToItsFirstFrame) {
    ScopedVariable cache("LIVESCAN_SIM_CACHE", "off");
    for (const char* words : {"--seed 21", "--seed 21 --transport hid", "--seed 21 --sensor fpc1011c"}) {
        ResetProcessState();
        sim.Reset();
        sim::ForgetMasterPrints();
        SetUpDevice(words);
        ASSERT_EQ(LIVESCAN_Init(), 1) << words;
        EXPECT_FALSE(sim::MasterPrintHeld(21)) << words;
        std::vector<unsigned char> image(LIVESCAN_IMAGE_BYTES);
        ASSERT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1) << words;
        EXPECT_TRUE(sim::MasterPrintHeld(21)) << words;
        LIVESCAN_Close();
    }
}

TEST_F(FingerSetupTest, AFingerInTheCacheIsBroughtInUnlessNoFrameWillShowIt) {
    ScopedVariable cache("LIVESCAN_SIM_CACHE", folder_.u8string().c_str());
    const std::shared_ptr<const sim::MasterPrint> grown = sim::MasterPrintFor(23);
    ASSERT_TRUE(std::filesystem::exists(folder_ / sim::CachedMasterPrintName(23)));
    struct Case {
        const char* words;
        bool brought;
    };
    for (const Case& c : {Case{"--seed 23", true}, Case{"--seed 23 --transport hid", true},
                          Case{"--seed 23 --sensor 400x302 --transport hid", false},  // a frame HID cannot carry
                          Case{"--seed 23 --sensor 10x10@100", false},                // a record refused
                          Case{"--seed 23 --sensor 512x", false},                     // no sensor
                          Case{"--seed 23 --replay absent.raw", false}}) {
        ResetProcessState();
        sim.Reset();
        sim::ForgetMasterPrints();
        SetUpDevice(c.words);
        EXPECT_EQ(sim::MasterPrintHeld(23), c.brought) << c.words;
        sim::Simulation::Instance().Unhook();
    }
    ResetProcessState();
    sim.Reset();
    sim::ForgetMasterPrints();
    SetUpDevice("--seed 23");
    ASSERT_EQ(LIVESCAN_Init(), 1);
    const std::shared_ptr<const sim::MasterPrint> brought = sim::MasterPrintFor(23);
    EXPECT_NE(brought, grown);
    EXPECT_EQ(std::memcmp(brought->ridges.data(), grown->ridges.data(), grown->ridges.size() * sizeof(float)), 0);
    LIVESCAN_Close();
}

}  // namespace
}  // namespace livescan
