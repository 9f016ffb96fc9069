// Error texts and the device description, as the host reads them: UTF-16LE
// in its byte buffer, nothing written beyond the documented sizes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/process_session.h"
#include "capture/texts.h"
#include "livescan.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

constexpr unsigned char kSentinel = 0xCC;
constexpr std::size_t kBufferBytes = 160;

std::vector<unsigned char> SentinelBuffer() {
    return std::vector<unsigned char>(kBufferBytes, kSentinel);
}

char* AsText(std::vector<unsigned char>& buffer, std::size_t at = 0) {
    return reinterpret_cast<char*>(buffer.data() + at);
}

// The UTF-16LE units from `at` up to the first zero unit, read no further
// than `limit` bytes. `terminated` tells whether a zero unit was found.
std::u16string Utf16At(const std::vector<unsigned char>& buffer, std::size_t at, std::size_t limit, bool* terminated) {
    std::u16string text;
    *terminated = false;
    for (std::size_t i = at; i + 1 < limit; i += 2) {
        const auto unit = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (unit == 0) {
            *terminated = true;
            break;
        }
        text.push_back(unit);
    }
    return text;
}

std::size_t FirstTouched(const std::vector<unsigned char>& buffer, std::size_t from) {
    for (std::size_t i = buffer.size(); i > from; --i) {
        if (buffer[i - 1] != kSentinel) return i;
    }
    return from;
}

void SetSerialFields(const std::string& head, const std::string& tail) {
    std::uint8_t* info = TheContext().DeviceInfo;
    std::memset(info, 0, kDeviceInfoBytes);
    std::memcpy(info + 10, head.data(), head.size());
    std::memcpy(info + 26, tail.data(), tail.size());
}

using TextsTest = SimTest;

struct ErrorCase {
    int code;
    std::u16string text;
    int result;
};

TEST_F(TextsTest, ErrorTextForEveryCodeBand) {
    const std::vector<ErrorCase> cases = {
        {0, u"0: 操作已经成功地完成啦！", 1},
        {5, u"5: 操作已经成功地完成啦！", 1},
        {INT_MAX, u"2147483647: 操作已经成功地完成啦！", 1},
        {-1, u"-1: 参数错误，给定函数的参数有错误！", 1},
        {-2, u"-2: 内存不足，没有分配到足够的内存！", 1},
        {-3, u"-3: 功能未实现，或是不支持的函数！", 1},
        {-4, u"-4: 检测不到设备存在，或设备已经断开！", 1},
        {-5, u"-5: 设备没有初始化！", 1},
        {-9, u"-9: 其它的错误，请与管理员联系！", 1},
        {-6, u"-6: 不支持的，或非法的错误号！", -6},
        {-7, u"-7: 不支持的，或非法的错误号！", -6},
        {-8, u"-8: 不支持的，或非法的错误号！", -6},
        {-10, u"-10: 系统保留用的错误码！", 1},
        {-57, u"-57: 系统保留用的错误码！", 1},
        {-100, u"-100: 系统保留用的错误码！", 1},
        {-101, u"-101: 不支持的，或非法的错误号！", -6},
        {INT_MIN, u"-2147483648: 不支持的，或非法的错误号！", -6},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<unsigned char> buffer = SentinelBuffer();
        EXPECT_EQ(LIVESCAN_GetErrorInfo(c.code, AsText(buffer)), c.result);
        bool terminated = false;
        EXPECT_EQ(Utf16At(buffer, 0, kBufferBytes, &terminated), c.text);
        EXPECT_TRUE(terminated);
        // The UTF-16 form covers the GBK it was built from; nothing behind it
        // is touched.
        const std::size_t written = 2 * (c.text.size() + 1);
        EXPECT_EQ(FirstTouched(buffer, written), written);
        EXPECT_LE(written, kErrorTextBytes);
    }
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

TEST_F(TextsTest, LongestErrorTextFillsExactlyItsBytes) {
    std::vector<unsigned char> buffer = SentinelBuffer();
    EXPECT_EQ(LIVESCAN_GetErrorInfo(INT_MIN, AsText(buffer)), -6);
    EXPECT_EQ(FirstTouched(buffer, 0), kErrorTextBytes);
    EXPECT_EQ(buffer[kErrorTextBytes - 2], 0);
    EXPECT_EQ(buffer[kErrorTextBytes - 1], 0);
}

TEST_F(TextsTest, NullBuffersAreRefused) {
    for (int code : {0, -1, -6, -50, -101, INT_MIN}) {
        EXPECT_EQ(LIVESCAN_GetErrorInfo(code, nullptr), -1) << code;
    }
    EXPECT_EQ(LIVESCAN_GetDesc(nullptr), -1);
    EXPECT_EQ(AnsiToWide(nullptr), 0);
}

TEST_F(TextsTest, FailedConversionLeavesTheGbkTextAndTheResult) {
    std::vector<unsigned char> buffer = SentinelBuffer();
    sim.FailAllocation(1);
    EXPECT_EQ(LIVESCAN_GetErrorInfo(-5, AsText(buffer)), 1);
    // "-5: 设备没有初始化！" in GBK.
    const std::string gbk = "-5: \xC9\xE8\xB1\xB8\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF\xA3\xA1";
    EXPECT_EQ(std::string(AsText(buffer)), gbk);
    EXPECT_EQ(FirstTouched(buffer, 0), gbk.size() + 1);

    sim.FailAllocation(1);
    EXPECT_EQ(LIVESCAN_GetErrorInfo(-300, AsText(buffer)), -6);
    EXPECT_EQ(buffer[0], '-');

    // The description as built: 47 bytes, GBK, the lead byte first.
    SetSerialFields("1234567", "ABCD");
    buffer = SentinelBuffer();
    sim.FailAllocation(1);
    EXPECT_EQ(LIVESCAN_GetDesc(AsText(buffer)), 1);
    const std::string built(
        "\x10"
        "5839201741234567ABCD,"
        "\xD6\xB8\xCE\xC6\xB2\xC9\xBC\xAF\xC6\xF7,"  // 指纹采集器
        "\xC7\xE0\xE1\xB0\xD0\xC7"                   // 青岚星
        "QMR528P",
        46);
    EXPECT_EQ(std::string(AsText(buffer), 46), built);
    EXPECT_EQ(buffer[46], 0);
    EXPECT_EQ(FirstTouched(buffer, 0), 47u);
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

TEST_F(TextsTest, AnsiToWideConvertsInPlaceOrNotAtAll) {
    std::vector<unsigned char> buffer = SentinelBuffer();
    // "A青1" in GBK: four bytes, three units and the terminator.
    std::memcpy(buffer.data(),
                "A\xC7\xE0"
                "1",
                5);
    EXPECT_EQ(AnsiToWide(AsText(buffer)), 4);
    bool terminated = false;
    EXPECT_EQ(Utf16At(buffer, 0, kBufferBytes, &terminated), u"A青1");
    EXPECT_EQ(FirstTouched(buffer, 0), 8u);

    // Too little room: the text stays as it was.
    buffer = SentinelBuffer();
    std::memcpy(buffer.data(),
                "A\xC7\xE0"
                "1",
                5);
    EXPECT_EQ(AnsiToWide(AsText(buffer), 7), 0);
    EXPECT_EQ(std::string(AsText(buffer)),
              "A\xC7\xE0"
              "1");
    EXPECT_EQ(AnsiToWide(AsText(buffer), 8), 4);
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

struct DescriptionCase {
    const char* name;
    std::string head;  // DeviceInfo bytes 10..16
    std::string tail;  // DeviceInfo bytes 26..29
    std::u16string text;
    std::string unconverted;  // GBK left between the terminator and byte 47
};

TEST_F(TextsTest, DescriptionLayout) {
    const std::vector<DescriptionCase> cases = {
        {"no device yet", "", "", u"583920174",
         std::string(",\xD6\xB8\xCE\xC6\xB2\xC9\xBC\xAF\xC6\xF7,\xC7\xE0\xE1\xB0\xD0\xC7QMR528P", 25) +
             std::string(1, '\0')},
        {"full serial", "1234567", "ABCD", u"5839201741234567ABCD,指纹采集器,青岚星QMR528P", ""},
        {"short serial", std::string("123\0", 4), "ABCD", u"583920174123ABCD",
         std::string("\xE1\xB0\xD0\xC7QMR528P") + std::string(1, '\0')},
        {"short tail", "1234567", std::string("AB\0D", 4), u"5839201741234567AB",
         std::string("QMR528P") + std::string(1, '\0')},
        // 序列号 in GBK, then the tail.
        {"GBK serial", "\xD0\xF2\xC1\xD0\xBA\xC5", "ABCD", u"583920174序列号ABCD",
         std::string("\xE1\xB0\xD0\xC7QMR528P") + std::string(1, '\0')},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetSerialFields(c.head, c.tail);
        // Bytes around the two fields belong to other data and must not
        // join the serial text.
        std::memset(context().DeviceInfo + 17, 'x', 9);
        std::memset(context().DeviceInfo + 30, 'y', kDeviceInfoBytes - 30);
        std::vector<unsigned char> buffer = SentinelBuffer();
        EXPECT_EQ(LIVESCAN_GetDesc(AsText(buffer)), 1);
        EXPECT_EQ(buffer[0], 0x10);
        bool terminated = false;
        EXPECT_EQ(Utf16At(buffer, 1, kBufferBytes, &terminated), c.text);
        EXPECT_TRUE(terminated);
        const std::size_t end = 1 + 2 * (c.text.size() + 1);
        EXPECT_EQ(std::string(AsText(buffer, end), c.unconverted.size()), c.unconverted);
        EXPECT_EQ(FirstTouched(buffer, 0), std::max<std::size_t>(end, 47));
    }
    EXPECT_EQ(sim.LiveAllocations(), 0);
}

TEST_F(TextsTest, FullDescriptionIsExactly77Bytes) {
    SetSerialFields("1234567", "ABCD");
    std::vector<unsigned char> buffer = SentinelBuffer();
    EXPECT_EQ(LIVESCAN_GetDesc(AsText(buffer)), 1);
    EXPECT_EQ(FirstTouched(buffer, 0), kDescriptionBytes);
    EXPECT_EQ(buffer[kDescriptionBytes - 2], 0);
    EXPECT_EQ(buffer[kDescriptionBytes - 1], 0);
}

// The serial bytes are whatever the device sent. No value, valid GBK or
// not, may make the description longer than 77 bytes, and the fixed parts
// after a full serial text still come out whole (the comma after the serial
// may be taken as the second byte of a lone lead byte, so it is not checked).
TEST_F(TextsTest, AnySerialBytesStayWithin77Bytes) {
    const std::vector<std::vector<unsigned char>> serials = {
        std::vector<unsigned char>(11, 0xFF),
        std::vector<unsigned char>(11, 0x80),
        std::vector<unsigned char>(11, 0x81),
        std::vector<unsigned char>(11, 0xFE),
        std::vector<unsigned char>(11, 0x7F),
        {0xA1, 0x40, 0xA1, 0x40, 0xA1, 0x40, 0xA1, 0x40, 0xA1, 0x40, 0xA1},
        {0x81, 0x30, 0x81, 0x30, 0xFE, 0x39, 0xFE, 0x39, 0x81, 0x30, 0x81},
        {'1', '2', '3', '4', '5', '6', 0x81, 'A', 'B', 'C', 0xD6},
        {0xC7, 0xE0, 0x80, 0xFF, 0x81, 0x7F, 0xA3, 0xA1, 0x01, 0xFF, 0x80},
        {0x81, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x81, 0x81, 0x81},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00, 0x81, 0x81},
    };
    const std::u16string fixedEnd = u"指纹采集器,青岚星QMR528P";
    for (const std::vector<unsigned char>& serial : serials) {
        SCOPED_TRACE(::testing::PrintToString(serial));
        std::memset(context().DeviceInfo, 0xFF, kDeviceInfoBytes);
        std::memcpy(context().DeviceInfo + 10, serial.data(), 7);
        std::memcpy(context().DeviceInfo + 26, serial.data() + 7, 4);
        const bool full = std::find(serial.begin(), serial.end(), 0) == serial.end();

        std::vector<unsigned char> buffer = SentinelBuffer();
        EXPECT_EQ(LIVESCAN_GetDesc(AsText(buffer)), 1);
        EXPECT_LE(FirstTouched(buffer, 0), kDescriptionBytes);
        EXPECT_EQ(buffer[0], 0x10);
        bool terminated = false;
        const std::u16string text = Utf16At(buffer, 1, kDescriptionBytes, &terminated);
        EXPECT_TRUE(terminated);
        EXPECT_EQ(text.substr(0, 9), u"583920174");
        if (full) {
            ASSERT_GE(text.size(), 9 + fixedEnd.size());
            EXPECT_EQ(text.substr(text.size() - fixedEnd.size()), fixedEnd);
        }
    }
}

// The conversion behind the texts keeps MultiByteToWideChar's contract:
// the terminator counts, capacity 0 asks for the size, too small is 0.
TEST_F(TextsTest, Gbk936ConversionContract) {
    const char* text = "Q\xC7\xE0\xE1\xB0\xD0\xC7";  // Q青岚星
    EXPECT_EQ(sim.Gbk936ToUtf16(text, nullptr, 0), 5);
    std::uint16_t units[8] = {};
    EXPECT_EQ(sim.Gbk936ToUtf16(text, units, 4), 0);
    EXPECT_EQ(sim.Gbk936ToUtf16(text, units, 5), 5);
    EXPECT_EQ(std::u16string(units, units + 5), std::u16string(u"Q青岚星\0", 5));
    EXPECT_EQ(sim.Gbk936ToUtf16("", nullptr, 0), 1);
    EXPECT_EQ(sim.Gbk936ToUtf16(nullptr, nullptr, 0), 0);
}

TEST_F(TextsTest, Gbk936InvalidBytesNeverGrowTheText) {
    const std::vector<std::string> inputs = {
        "\xFF", "\x81", "\x80\x80\x80", "\xA1\x40\xA1", "\x81\x2C", "A\xFE\xFF\x81",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(::testing::PrintToString(input));
        const int needed = sim.Gbk936ToUtf16(input.c_str(), nullptr, 0);
        EXPECT_GE(needed, 1);
        EXPECT_LE(needed, static_cast<int>(input.size()) + 1);
    }
#ifndef _WIN32
    // Natively each byte that starts no valid sequence becomes one '?'.
    std::uint16_t units[8] = {};
    ASSERT_EQ(sim.Gbk936ToUtf16("A\xFF\x81,\x80", units, 8), 6);
    EXPECT_EQ(std::u16string(units, units + 6), std::u16string(u"A??,€\0", 6));
#endif
}

}  // namespace
}  // namespace livescan
