#include "readers/auto_capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "readers/reader.h"

namespace livescan::readers {

namespace {

constexpr std::size_t kImageBytes = 92160;
// A reader that answers the finger question is asked this often until a
// finger lies on it.
constexpr std::uint32_t kFingerPollMs = 100;

// A judged frame's score; a frame the build could not judge counts as 0.
int ScoreOf(const LSX_FrameInfo& frame) {
    return frame.quality < 0 ? 0 : frame.quality;
}

}  // namespace

int AutoCapture(Reader& reader, int minQuality, int consecutive, const Deadline& deadline, CancelSignal* cancel,
                std::uint8_t* image, LSX_FrameInfo& out) {
    Operation operation(&reader, deadline, cancel);
    if (operation.Stop().Raised()) return operation.Outcome(LSX_ERR_CANCELLED);
    if (deadline.Immediate()) return LSX_ERR_TIMEOUT;

    // The device's own answer first, where it has one; without a stream
    // every frame a HID reader sends takes 1.44 s, not to be spent on an
    // empty sensor.
    if (reader.Description().fingerQuery && !reader.Stream()) {
        for (;;) {
            int present = LSX_FINGER_UNKNOWN;
            const int result = FingerOnSensor(reader, operation, present);
            if (result != LSX_OK) return result;
            if (present == LSX_FINGER_PRESENT) break;
            const std::uint32_t pause = std::min(kFingerPollMs, operation.Time().LeftMs());
            if (!PauseFor(pause, &operation.Stop())) return operation.Outcome(LSX_ERR_CANCELLED);
            if (operation.Ended()) return operation.Outcome(LSX_ERR_TIMEOUT);
        }
    }

    std::vector<std::uint8_t> frameImage(kImageBytes), best(kImageBytes);
    LSX_FrameInfo bestInfo{};
    bool haveBest = false;
    int run = 0, judged = 0;
    // The best frame into the caller's areas, with why and how it came.
    const auto give = [&](int reason) {
        std::memcpy(image, best.data(), kImageBytes);
        out = bestInfo;
        out.reason = reason;
        out.consecutive = run;
        out.judged = judged;
        return LSX_OK;
    };
    std::uint32_t begun = 0;
    for (;;) {
        LSX_FrameInfo frame{};
        // A stream paces its own frames.
        if (!reader.Stream() && !PaceFrame(reader, begun, &operation.Stop())) {
            return operation.Outcome(LSX_ERR_CANCELLED);
        }
        const int result = TakeFrame(reader, operation, frameImage.data(), frame, true);
        if (result != LSX_OK) return result == LSX_ERR_TIMEOUT && haveBest ? give(LSX_REASON_DEADLINE) : result;
        ++judged;
        if (frame.finger != LSX_FINGER_PRESENT) {
            run = 0;
            continue;
        }
        if (!haveBest || ScoreOf(frame) > ScoreOf(bestInfo)) {
            best.swap(frameImage);
            bestInfo = frame;
            haveBest = true;
        }
        run = ScoreOf(frame) >= minQuality && frame.quality >= 0 ? run + 1 : 0;
        if (run >= consecutive) return give(LSX_REASON_QUALITY);
    }
}

}  // namespace livescan::readers
