#include "scenario.h"

#include <vector>

namespace wine_storage {

namespace {

using Bytes = std::vector<unsigned char>;

bool Save(const std::string& name, const Bytes& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

void Hex(std::FILE* out, const Bytes& bytes) {
    for (unsigned char b : bytes) std::fprintf(out, "%02x", b);
}

class Run {
public:
    Run(const Api& api, std::FILE* transcript) : api_(api), out_(transcript) {}

    void Init() { std::fprintf(out_, "init %d\n", api_.Init()); }
    void Close() { std::fprintf(out_, "close %d\n", api_.Close()); }
    void Raw(const char* file) { Image(file, "raw", LIVESCAN_IMAGE_BYTES, api_.GetFPRawData); }
    void Bmp(const char* file) { Image(file, "bmp", LIVESCAN_BMP_BYTES, api_.GetFPBmpData); }
    void Identity() {
        Bytes serial(LIVESCAN_SERIAL_BYTES);
        std::fprintf(out_, "serial %d ", api_.GetDeviceSerialNumber(0, serial.data()));
        Hex(out_, serial);
        Bytes desc(LIVESCAN_DESC_BYTES);
        std::fprintf(out_, "\ndesc %d ", api_.GetDesc(reinterpret_cast<char*>(desc.data())));
        Hex(out_, desc);
        std::fprintf(out_, "\n");
    }
    void Beeps() {
        for (int beep : {0, 1, 2}) std::fprintf(out_, "beep %d %d\n", beep, api_.SetBeep(0, beep));
    }
    void Line(const char* text) { std::fprintf(out_, "%s\n", text); }
    bool saved() const { return saved_; }

private:
    void Image(const char* file, const char* label, std::size_t size, int(LIVESCAN_API* capture)(int, unsigned char*)) {
        Bytes image(size);
        std::fprintf(out_, "%s %d\n", label, capture(0, image.data()));
        if (file != nullptr) saved_ = Save(file, image) && saved_;
    }

    const Api& api_;
    std::FILE* out_;
    bool saved_ = true;
};

}  // namespace

int RunScenario(const std::string& name, const Api& api, std::FILE* transcript) {
    Run run(api, transcript);
    if (name == "session") {
        for (const char* cycle : {"1", "2"}) {
            std::fprintf(transcript, "cycle %s\n", cycle);
            run.Init();
            run.Identity();
            run.Raw((std::string("raw") + cycle + ".bin").c_str());
            run.Bmp((std::string("bmp") + cycle + ".bin").c_str());
            run.Beeps();
            run.Close();
        }
        run.Raw(nullptr);
    } else if (name == "drop") {
        run.Init();
        run.Raw("raw.bin");
        run.Bmp("bmp.bin");
        run.Close();
    } else if (name == "exit") {
        run.Init();
        run.Raw(nullptr);
        run.Raw(nullptr);
        run.Line(api.WaitForService() ? "service back" : "service not back");
        run.Init();
        run.Raw("raw.bin");
        run.Close();
    } else if (name == "absent") {
        run.Init();
        run.Close();
    } else if (name == "identity") {
        run.Init();
        run.Identity();
        run.Bmp("bmp.bin");
        run.Close();
    } else {
        return 2;
    }
    std::fflush(transcript);
    return run.saved() ? 0 : 1;
}

}  // namespace wine_storage
