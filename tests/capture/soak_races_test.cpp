// Races: Close, unload and reload on one thread against a capture, a beep
// and a finger check on three others, on each transport and through the
// proxy service. Run under ThreadSanitizer and AddressSanitizer: any
// unguarded state, use after release or torn image shows here.
//
// LIVESCAN_SOAK=full runs 10,000 races; the normal suite runs 150.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_context.h"
#include "capture/session.h"
#include "device/hid_link.h"
#include "livescan.h"
#include "road_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Read once per RunRaces, so the number applies to each test separately. An unset variable and any
// value other than "full" give the short run.
int Races() {
    const char* value = std::getenv("LIVESCAN_SOAK");
    return value != nullptr && std::string(value) == "full" ? 10000 : 150;
}

enum class Closer { Close, Unload, CloseAndInit };

// Holds threads at a line until the main thread lets them all go.
class StartLine {
public:
    // The acquire load pairs with the release store in Open. Spinning instead of blocking keeps
    // the threads ready, so their calls start close together.
    void Wait() const {
        while (!open_.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    void Open() { open_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> open_{false};
};

class SoakRacesTest : public RoadTest {
protected:
    std::int64_t allocationsAtStart = 0;

    void SetUp() override {
        SimTest::SetUp();
        // Taken after the base fixture is set up, so that its own allocations are not counted as
        // leaks.
        allocationsAtStart = sim.LiveAllocations();
    }

    // A small frame, so that a race costs little: 152 x 200 at 363 dpi.
    void Plug(Road road) {
        const DeviceParams params = sim::MakeParams(kSensorFpc1011c, 152, 200, 363, 363);
        if (road == Road::Hid) {
            sim::PlugHidDevice(sim::MakeHidModel(params), 4097, 65);
            return;
        }
        PlugStorage(road, sim::Fpc1011cModel(false));
        storage->SetFrame(sim::PatternFrame(30400));
    }

    void Fresh(Road road) {
        StartAfresh();
        Plug(road);
    }

    Bytes CleanImage(Road road) {
        Fresh(road);
        EXPECT_EQ(LIVESCAN_Init(), 1);
        Bytes bmp(LIVESCAN_BMP_BYTES);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), 1);
        return bmp;
    }

    void ExpectNothingLeft() {
        while (context().link != nullptr) LIVESCAN_Close();  // retry loops count their reopenings
        LIVESCAN_Close();
        ResetProcessState();
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.LiveAllocations(), allocationsAtStart);
    }

    void RunRaces(const std::vector<Closer>& closers) {
        Bytes expected[3];
        for (Road road : kRoads) expected[static_cast<int>(road)] = CleanImage(road);
        const int races = Races();
        for (int race = 0; race < races; ++race) {
            const Road road = kRoads[race % 3];
            const Closer closer = closers[(race / 3) % closers.size()];
            Fresh(road);
            ASSERT_EQ(LIVESCAN_Init(), 1);

            StartLine start;
            int captured = 0, beeped = 0, checked = 0, state = -1;
            Bytes bmp(LIVESCAN_BMP_BYTES);
            std::thread capture([&] {
                start.Wait();
                captured = LIVESCAN_GetFPBmpData(0, bmp.data());
            });
            std::thread beep([&] {
                start.Wait();
                beeped = LIVESCAN_SetBeep(0, race % 3);
            });
            std::thread finger([&] {
                start.Wait();
                checked = LIVESCAN_CheckFinger(0, &state);
            });
            start.Open();
            // A different head start for the callers in each race.
            for (volatile int spin = (race * 7919) % 20000; spin > 0; spin = spin - 1) {
            }
            switch (closer) {
            case Closer::Close: EXPECT_EQ(LIVESCAN_Close(), 1); break;
            case Closer::Unload: ResetProcessState(); break;
            case Closer::CloseAndInit:
                EXPECT_EQ(LIVESCAN_Close(), 1);
                EXPECT_EQ(LIVESCAN_Init(), 1);
                break;
            }
            capture.join();
            beep.join();
            finger.join();

            SCOPED_TRACE("race " + std::to_string(race));
            EXPECT_TRUE(captured == 1 || captured == -4) << captured;
            if (captured == 1) {
                EXPECT_EQ(bmp, expected[static_cast<int>(road)]) << "a whole image of the frame";
            }
            EXPECT_TRUE(beeped == 1 || beeped == -4) << beeped;
            EXPECT_TRUE(checked == 1 || checked == -9) << checked;
            ExpectNothingLeft();
            if (::testing::Test::HasFailure()) break;
        }
    }
};

TEST_F(SoakRacesTest, CloseAgainstCaptureBeepAndFingerCheck) {
    RunRaces({Closer::Close, Closer::CloseAndInit});
}

TEST_F(SoakRacesTest, UnloadAgainstCaptureBeepAndFingerCheck) {
    RunRaces({Closer::Unload});
}

}  // namespace
}  // namespace livescan
