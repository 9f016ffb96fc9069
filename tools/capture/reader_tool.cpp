/*
 * Lists the readers through the extended interface, or opens one and runs a preview, an
 * auto-capture or a counted capture on it, writing the images to files. RunReaders checks that the
 * interface is complete and hands over to ReaderTool::Run, which opens the reader, applies
 * brightness and contrast and picks the mode. The modes share the open handle, and each gives it
 * up through Close or Fail before returning its exit status. Preview frames arrive in a callback
 * that shares a mutex-guarded PreviewState with a polling loop, and Ctrl-C reaches that loop
 * through an atomic flag.
 */
#include "reader_tool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "formats.h"
#include "image/bmp.h"
#include "terminal.h"

namespace capture_tool {

namespace {

constexpr int kImageWidth = 256, kImageHeight = 360;
// Deadlines when --deadline gives none: a capture, an auto-capture (a
// person placing a finger), the listing and opening of readers.
constexpr std::uint32_t kCaptureDeadlineMs = 10000;
constexpr std::uint32_t kAutoCaptureDeadlineMs = 30000;
constexpr int kFindDeadlineMs = 10000;

// Set by OnInterrupt and polled by Preview; atomic because a signal handler may not write ordinary
// shared data.
std::atomic<bool> interrupted{false};

// Only stores the flag, since little else is allowed inside a signal handler. Preview sees it at
// its next turn and does the stopping and restoring itself.
extern "C" void OnInterrupt(int) {
    interrupted.store(true);
}

// Keeps references to its three arguments, so they must outlive it; RunReaders uses one object for
// a single Run. From Run's open until Close, reader_ owns the handle.
class ReaderTool {
public:
    ReaderTool(const Options& options, const LsxApi& api, const ReaderToolIo& io) : o_(options), api_(api), io_(io) {}
    int Run();

private:
    const Options& o_;
    const LsxApi& api_;
    const ReaderToolIo& io_;
    LSX_Reader reader_ = nullptr;

    // The buffer starts zeroed, so the text is terminated even if the call writes nothing; the
    // number still tells the result then.
    std::string Text(int result) const {
        char text[160] = {};
        api_.ResultText(result, LSX_LANGUAGE_ENGLISH, text, sizeof text);
        return std::to_string(result) + ": " + text;
    }
    std::string Feedback(int feedback) const {
        char text[200] = {};
        api_.FeedbackText(feedback, LSX_LANGUAGE_ENGLISH, text, sizeof text);
        return text;
    }
    // Lets a mode leave with "return Fail(...)" wherever it stands. It also serves when opening
    // failed, because Close skips a null handle.
    int Fail(const std::string& message) {
        io_.complain(message);
        Close();
        return kExitFailed;
    }
    // Clearing the handle makes a second call do nothing, so a reader is never closed twice.
    void Close() {
        if (reader_ != nullptr) api_.CloseReader(reader_);
        reader_ = nullptr;
    }
    std::uint32_t Deadline(std::uint32_t otherwise) const { return o_.deadlineMs.value_or(otherwise); }

    int List();
    int Capture();
    int Preview();
    int AutoCapture();
    bool WriteImage(const std::string& path, const unsigned char* image, int quality, std::string& failure);
    // A negative score stands for a frame without a judgement: -1 gives "not judged", while 0 is a
    // real score and gives "0".
    static std::string Quality(const LSX_FrameInfo& frame) {
        return frame.quality < 0 ? std::string("not judged") : std::to_string(frame.quality);
    }
};

std::string FormName(int form) {
    return form == LSX_FORM_HID ? "hid" : "storage";
}

// Opens no reader, so there is nothing to close on any path. The loop is bounded by the array as
// well as by the count, so a count above 64 cannot read past the entries.
int ReaderTool::List() {
    std::vector<LSX_ReaderInfo> infos(64);
    int count = 0;
    const int result = api_.ListReaders(infos.data(), static_cast<int>(infos.size()), &count, kFindDeadlineMs, nullptr);
    if (result != LSX_OK) {
        io_.complain("LSX_ListReaders: " + Text(result));
        return kExitFailed;
    }
    // One line per reader and nothing else: its identifier, form, model and
    // geometry, separated by tabs.
    for (int i = 0; i < count && i < static_cast<int>(infos.size()); ++i) {
        const LSX_ReaderInfo& r = infos[static_cast<std::size_t>(i)];
        std::printf("%s\t%s\t%s\t%dx%d@%d\n", r.id, FormName(r.form).c_str(), r.model, r.sensorWidth, r.sensorHeight,
                    r.sensorPpi);
    }
    std::fflush(stdout);
    // An empty listing prints nothing and ends with the failed status, which lets a script test
    // for a reader by the exit status alone.
    return count > 0 ? kExitOk : kExitFailed;
}

// The image in the output's form: a BMP of it, or it encoded by the image
// library, with its quality score where a record carries one.
bool ReaderTool::WriteImage(const std::string& path, const unsigned char* image, int quality, std::string& failure) {
    Format format = Format::Bmp;
    if (!OutputFormat(o_.formats, path, format, failure)) return false;
    if (format == Format::Bmp) {
        // Room for the header and the whole image; EncodeBmp reports the size it used, and only
        // that many bytes go to the file.
        std::vector<unsigned char> bmp(static_cast<std::size_t>(livescan::kBmpHeaderBytes) + LSX_IMAGE_BYTES);
        std::int32_t size = 0;
        livescan::EncodeBmp(image, kImageWidth, kImageHeight, bmp.data(), &size);
        return WriteFileBytes(path, bmp.data(), static_cast<std::size_t>(size), failure);
    }
    // The view holds a bare pointer into this copy, so the copy must live until EncodeViews has
    // returned.
    std::vector<unsigned char> pixels(image, image + LSX_IMAGE_BYTES);
    std::vector<LSI_FingerView> views(1);
    views[0].image = LSI_Image{pixels.data(), kImageWidth, kImageHeight, 500};
    // The reader interface marks a missing score by any negative number, the image library by its
    // own constant, so the one is turned into the other.
    views[0].quality = quality < 0 ? LSI_QUALITY_NONE : quality;
    views[0].position = o_.formats.position;
    StampCaptureTime(views[0]);
    std::vector<unsigned char> bytes;
    if (!EncodeViews(views, format, o_.formats, bytes, failure)) {
        failure = path + ": " + failure;
        return false;
    }
    return WriteFileBytes(path, bytes.data(), bytes.size(), failure);
}

// Takes and writes the images one by one, so a failure at image 3 of 5 leaves the first two files
// in place. The paths are announced only at the end.
int ReaderTool::Capture() {
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    std::vector<std::string> written;
    std::string failure;
    for (int i = 1; i <= o_.count; ++i) {
        LSX_FrameInfo frame{};
        const int result =
            api_.Capture(reader_, image.data(), static_cast<int>(Deadline(kCaptureDeadlineMs)), nullptr, &frame);
        const std::string progress =
            o_.count > 1 ? "[" + std::to_string(i) + "/" + std::to_string(o_.count) + "] " : std::string();
        if (result != LSX_OK) return Fail(progress + "LSX_Capture: " + Text(result));
        std::string line = progress + "frame " + std::to_string(frame.number) + ": quality " + Quality(frame);
        const std::string feedback = Feedback(frame.feedback);
        if (!feedback.empty()) line += ": " + feedback;
        io_.say(line);
        // With "finger.bmp" and a count of 3 the files are finger-1.bmp to finger-3.bmp; with a
        // count of 1 the name stays as given.
        const std::string path = ImagePath(o_.output, i, o_.count);
        if (!WriteImage(path, image.data(), frame.quality, failure)) return Fail(failure);
        written.push_back(path);
    }
    // The beep needs the open handle, so it comes before Close. If it fails the run fails, though
    // the images are already written.
    if (o_.beep) {
        const int beep = api_.Beep(reader_, *o_.beep, static_cast<int>(Deadline(kCaptureDeadlineMs)), nullptr);
        if (beep != LSX_OK) return Fail("LSX_Beep: " + Text(beep));
    }
    Close();
    // Reached only when every capture, every write and the beep succeeded, so in quiet mode
    // standard output holds either the full set of paths or none.
    for (const std::string& path : written) {
        if (io_.quiet) {
            std::printf("%s\n", path.c_str());
        } else {
            io_.say("wrote " + path);
        }
    }
    return kExitOk;
}

// What the preview's callback saw, for the live line.
struct PreviewState {
    // Guards all the fields below; the callback and the polling loop in Preview both take it.
    std::mutex mutex;
    int frames = 0;
    int limit = 0;  // stop after this many frames (0: until interrupted)
    LSX_FrameInfo last{};
    std::vector<std::chrono::steady_clock::time_point> times;  // of the last frames, for the rate

    // Copies the frame's data, since the loop reads it after the callback has returned. With a
    // limit of 5 the fifth frame answers LSX_STOP; a limit of 0 never stops the stream.
    static int LSX_API Callback(void* context, const LSX_FrameInfo* frame, const unsigned char*) {
        auto* state = static_cast<PreviewState*>(context);
        std::lock_guard<std::mutex> hold(state->mutex);
        ++state->frames;
        state->last = *frame;
        state->times.push_back(std::chrono::steady_clock::now());
        // Keeps a sliding window, so the rate follows the latest 64 frames and the vector does not
        // grow during a long preview.
        if (state->times.size() > 64) state->times.erase(state->times.begin());
        return state->limit != 0 && state->frames >= state->limit ? LSX_STOP : LSX_CONTINUE;
    }
    // The caller must hold the mutex. There is one interval fewer than there are times: 11 times
    // spread over 2 seconds give 10 / 2 = 5 frames a second. Fewer than two times, or no span
    // between them, give 0 and avoid a division by zero.
    double Rate() {
        if (times.size() < 2) return 0;
        const double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
        return seconds > 0 ? static_cast<double>(times.size() - 1) / seconds : 0;
    }
};

int ReaderTool::Preview() {
    PreviewState state;
    // The count is 1 by default, so countGiven is needed to tell a wanted single frame from no
    // limit at all.
    state.limit = o_.countGiven ? o_.count : 0;
    const int started = api_.StartPreview(reader_, &PreviewState::Callback, &state);
    if (started != LSX_OK) return Fail("LSX_StartPreview: " + Text(started));
    // Cleared before the handler is installed, so that an interrupt arriving just after is not
    // lost.
    interrupted.store(false);
    const auto previous = std::signal(SIGINT, OnInterrupt);
    const bool tty = !io_.quiet && StdoutIsTerminal();
    auto lastLine = std::chrono::steady_clock::now();
    std::string line;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bool done = interrupted.load();
        {
            // The lock covers only the building of the line; printing and asking the reader happen
            // outside it, so they do not hold up the callback.
            std::lock_guard<std::mutex> hold(state.mutex);
            if (state.limit != 0 && state.frames >= state.limit) done = true;
            char text[256];
            const std::string feedback = Feedback(state.last.feedback);
            std::snprintf(text, sizeof text, "%5.1f fps  quality %s%s%s  frame %d  dropped %d", state.Rate(),
                          Quality(state.last).c_str(), feedback.empty() ? "" : "  ", feedback.c_str(),
                          state.last.number, state.last.dropped);
            // Before the first frame, last is still all zeros and its numbers would mislead.
            line = state.frames == 0 ? std::string("waiting for the first frame") : std::string(text);
        }
        const auto now = std::chrono::steady_clock::now();
        if (tty) {
            // The carriage return rewrites the same line, and padding to 78 columns wipes what a
            // longer line left behind.
            std::printf("\r%-78s", line.c_str());
            std::fflush(stdout);
        } else if (now - lastLine >= std::chrono::seconds(1)) {
            io_.say(line);
            lastLine = now;
        }
        // A stream that ended by itself (the reader failed or was removed)
        // answers BUSY no more: a new start is refused otherwise.
        if (done) break;
        LSX_ReaderInfo info{};
        if (api_.GetReaderInfo(reader_, &info) != LSX_OK) break;
        std::vector<unsigned char> probe(LSX_IMAGE_BYTES);
        // The image is thrown away and the deadline is 0: only the answer matters, and only
        // LSX_ERR_REMOVED ends the preview here.
        if (api_.Capture(reader_, probe.data(), 0, nullptr, nullptr) == LSX_ERR_REMOVED) {
            if (tty) std::printf("\n");
            std::signal(SIGINT, previous);
            return Fail("the reader was removed");
        }
    }
    std::signal(SIGINT, previous);
    if (tty) std::printf("\n");
    // Called without the mutex, which a callback still under way needs in order to finish. The
    // callback's context is the local state, so the stream must be stopped before this method
    // returns.
    const int stopped = api_.StopPreview(reader_, 2000);
    {
        std::lock_guard<std::mutex> hold(state.mutex);
        io_.say(line);
        io_.say("preview: " + std::to_string(state.frames) + " frames" +
                (interrupted.load() ? " (interrupted)" : std::string()));
    }
    if (stopped != LSX_OK) return Fail("LSX_StopPreview: " + Text(stopped));
    Close();
    return kExitOk;
}

// Run comes here only when a score was given, which the dereferences of autoCaptureScore rely on.
int ReaderTool::AutoCapture() {
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    LSX_FrameInfo frame{};
    const std::uint32_t deadline = Deadline(kAutoCaptureDeadlineMs);
    io_.say("auto-capture: waiting up to " + std::to_string(deadline) + " ms for quality " +
            std::to_string(*o_.autoCaptureScore) + " on " + std::to_string(o_.consecutive) + " frames in a row");
    const int result = api_.AutoCapture(reader_, *o_.autoCaptureScore, o_.consecutive, static_cast<int>(deadline),
                                        nullptr, image.data(), &frame);
    if (result != LSX_OK) return Fail("LSX_AutoCapture: " + Text(result));
    // LSX_OK covers two outcomes, the score reached or the deadline passed with a best frame; both
    // write the image, and only this text tells them apart.
    std::string why = frame.reason == LSX_REASON_QUALITY
                          ? "the score was reached on " + std::to_string(frame.consecutive) + " frames in a row"
                          : "the deadline came: the best frame seen";
    std::string line = "auto-capture: quality " + Quality(frame) + " after " + std::to_string(frame.judged) +
                       " frames judged (" + why + ")";
    const std::string feedback = Feedback(frame.feedback);
    if (!feedback.empty()) line += ": " + feedback;
    io_.say(line);
    std::string failure;
    if (!WriteImage(o_.output, image.data(), frame.quality, failure)) return Fail(failure);
    Close();
    if (io_.quiet) {
        std::printf("%s\n", o_.output.c_str());
    } else {
        io_.say("wrote " + o_.output);
    }
    return kExitOk;
}

// When several modes are asked for, listing wins over preview, preview over auto-capture, and
// plain capture is what remains. A null identifier asks for the first free reader.
int ReaderTool::Run() {
    if (o_.listReaders) return List();
    const int opened =
        api_.OpenReader(o_.readerGiven ? o_.reader.c_str() : nullptr, &reader_, kFindDeadlineMs, nullptr);
    if (opened != LSX_OK) {
        return Fail("LSX_OpenReader(" + (o_.readerGiven ? o_.reader : std::string("the first free reader")) +
                    "): " + Text(opened));
    }
    LSX_ReaderInfo info{};
    api_.GetReaderInfo(reader_, &info);
    io_.say("reader " + std::string(info.id) + ": " + FormName(info.form) +
            (info.viaProxy ? " through the proxy" : "") + ", " + info.model + ", " + std::to_string(info.sensorWidth) +
            " x " + std::to_string(info.sensorHeight) + " at " + std::to_string(info.sensorPpi) +
            " ppi, a frame every " + std::to_string(info.frameIntervalMs) + " ms at the least");
    // Set before a mode starts, so that they are in place for its first frame; an option not given
    // makes no call.
    if (o_.brightness) api_.SetBrightness(reader_, *o_.brightness);
    if (o_.contrast) api_.SetContrast(reader_, *o_.contrast);
    if (o_.preview) return Preview();
    if (o_.autoCaptureScore) return AutoCapture();
    return Capture();
}

}  // namespace

// The check comes first because ReaderTool calls through the table without testing its entries.
int RunReaders(const Options& options, const LsxApi& api, const ReaderToolIo& io) {
    if (!api.Complete()) {
        io.complain("the library does not export the extended interface (livescan_ex.h)");
        return kExitFailed;
    }
    return ReaderTool(options, api, io).Run();
}

}  // namespace capture_tool
