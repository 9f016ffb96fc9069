// One preview stream per reader, shared by everyone who watches it: the
// reader's frames are encoded once each (preview_jpeg.h) and each viewer
// takes the newest; a slow viewer skips frames and never holds more than
// the one picture it is sending. A reader's stream starts with its first
// viewer and stops with its last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_port.h"
#include "refusal_log.h"

namespace livescan::service {

struct PreviewPicture {
    std::vector<std::uint8_t> jpeg;
    int quality = -1;
    int flags = 0;
    std::uint64_t number = 0;
    std::uint32_t timeMs = 0;
    std::string feedback;  // the feedback codes, comma-separated
};

class PreviewHub {
public:
    struct Channel;

    class Viewer {
    public:
        ~Viewer();
        Viewer(const Viewer&) = delete;
        Viewer& operator=(const Viewer&) = delete;
        // The newest picture numbered after `after`, waiting up to `waitMs`
        // for one; null when none came. `ended` is set once the stream has
        // ended (the reader went away, the hub stopped), with the reason.
        std::shared_ptr<const PreviewPicture> Next(std::uint64_t after, int waitMs, bool& ended, std::string& reason);

    private:
        friend class PreviewHub;
        Viewer(PreviewHub& hub, std::shared_ptr<Channel> channel) : hub_(hub), channel_(std::move(channel)) {}
        PreviewHub& hub_;
        std::shared_ptr<Channel> channel_;
    };

    // `goodQuality`: the score at and above which the band says "GOOD".
    // At most `maxFps` frames a second are encoded and sent: a mass-storage
    // reader delivers hundreds, more than a person sees or a page shows.
    PreviewHub(CapturePort& port, RefusalLog& log, int jpegQuality = 80, int goodQuality = 60, int maxFps = 30);
    ~PreviewHub();

    // Joins the reader's stream, starting it if need be; null with `error`
    // when it cannot start.
    std::unique_ptr<Viewer> Watch(const std::string& reader, std::string& error);
    // Ends every stream and wakes every viewer; later Watch() calls fail.
    void StopAll();
    int Streams() const;
    // Frames encoded since the start, for the tests and the load figures.
    std::uint64_t Encoded() const;

private:
    void Leave(const std::shared_ptr<Channel>& channel);
    void OnFrame(const std::shared_ptr<Channel>& channel, const Frame& frame);

    CapturePort& port_;
    RefusalLog& log_;
    const int jpegQuality_;
    const int goodQuality_;
    const int minIntervalMs_;
    mutable std::mutex guard_;
    std::condition_variable closed_;
    std::map<std::string, std::shared_ptr<Channel>> channels_;
    std::map<std::string, int> closing_;  // readers whose stream is being stopped
    bool stopped_ = false;
    std::uint64_t encoded_ = 0;
};

}  // namespace livescan::service
