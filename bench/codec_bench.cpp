// The image library's codecs on a 256 x 360 capture, single-threaded: WSQ
// encode (with its rate search) and decode at 0.75 bits per pixel, and for
// comparison PNG and lossless JPEG 2000 through their libraries.
#include <benchmark/benchmark.h>

#include <vector>

#include "records/jpeg2000_codec.h"
#include "records/png_codec.h"
#include "records/wsq_codec.h"
#include "sim/synthetic_finger.h"

namespace {

using namespace livescan::records;

const std::vector<std::uint8_t>& Capture() {
    static const std::vector<std::uint8_t> finger = livescan::sim::SynthesizeFinger(256, 360, 500, 1, 1);
    return finger;
}

GreyView View() {
    return {Capture().data(), 256, 360, 500};
}

void WsqEncode(benchmark::State& state) {
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        EncodeWsq(View(), static_cast<int>(state.range(0)), nullptr, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(WsqEncode)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);

void WsqDecode(benchmark::State& state) {
    std::vector<std::uint8_t> wsq;
    EncodeWsq(View(), static_cast<int>(state.range(0)), nullptr, wsq);
    GreyImage image;
    for (auto _ : state) {
        DecodeWsq(wsq.data(), wsq.size(), image);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(WsqDecode)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);

void PngEncode(benchmark::State& state) {
    std::vector<std::uint8_t> out;
    for (auto _ : state) EncodePng(View(), out);
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(PngEncode)->Unit(benchmark::kMillisecond);

void PngDecode(benchmark::State& state) {
    std::vector<std::uint8_t> png;
    EncodePng(View(), png);
    GreyImage image;
    for (auto _ : state) DecodePng(png.data(), png.size(), image);
}
BENCHMARK(PngDecode)->Unit(benchmark::kMillisecond);

void Jpeg2000Encode(benchmark::State& state) {
    std::vector<std::uint8_t> out;
    for (auto _ : state) EncodeJpeg2000(View(), Jpeg2000Form::File, 0, out);
    state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(Jpeg2000Encode)->Unit(benchmark::kMillisecond);

void Jpeg2000Decode(benchmark::State& state) {
    std::vector<std::uint8_t> jp2;
    EncodeJpeg2000(View(), Jpeg2000Form::File, 0, jp2);
    GreyImage image;
    for (auto _ : state) DecodeJpeg2000(jp2.data(), jp2.size(), image);
}
BENCHMARK(Jpeg2000Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
