#include "capture/texts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "device/sensor_identity.h"
#include "livescan.h"
#include "platform/platform.h"

namespace livescan {

namespace {

// The texts are GBK bytes whatever the compiler's source and execution
// character sets are, so they are spelled as escapes.

// 操作已经成功地完成啦！
constexpr char kSucceeded[] =
    "\xB2\xD9\xD7\xF7\xD2\xD1\xBE\xAD\xB3\xC9\xB9\xA6\xB5\xD8\xCD\xEA\xB3\xC9\xC0\xB2\xA3\xA1";
// 系统保留用的错误码！
constexpr char kReserved[] = "\xCF\xB5\xCD\xB3\xB1\xA3\xC1\xF4\xD3\xC3\xB5\xC4\xB4\xED\xCE\xF3\xC2\xEB\xA3\xA1";
// 不支持的，或非法的错误号
constexpr char kUnsupported[] =
    "\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xA3\xAC\xBB\xF2\xB7\xC7\xB7\xA8\xB5\xC4\xB4\xED\xCE\xF3\xBA\xC5";
// The table's sentences end with a full-width exclamation mark: "%d: %s！".
constexpr char kTableFormat[] = "%d: %s\xA3\xA1";

struct ErrorSentence {
    int code;
    const char* text;
};

constexpr ErrorSentence kErrorSentences[] = {
    // 参数错误，给定函数的参数有错误
    {-1,
     "\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3\xA3\xAC\xB8\xF8\xB6\xA8\xBA\xAF\xCA\xFD\xB5\xC4\xB2\xCE"
     "\xCA\xFD\xD3\xD0\xB4\xED\xCE\xF3"},
    // 内存不足，没有分配到足够的内存
    {-2,
     "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3\xA3\xAC\xC3\xBB\xD3\xD0\xB7\xD6\xC5\xE4\xB5\xBD\xD7\xE3"
     "\xB9\xBB\xB5\xC4\xC4\xDA\xB4\xE6"},
    // 功能未实现，或是不支持的函数
    {-3,
     "\xB9\xA6\xC4\xDC\xCE\xB4\xCA\xB5\xCF\xD6\xA3\xAC\xBB\xF2\xCA\xC7\xB2\xBB\xD6\xA7\xB3\xD6"
     "\xB5\xC4\xBA\xAF\xCA\xFD"},
    // 检测不到设备存在，或设备已经断开
    {-4,
     "\xBC\xEC\xB2\xE2\xB2\xBB\xB5\xBD\xC9\xE8\xB1\xB8\xB4\xE6\xD4\xDA\xA3\xAC\xBB\xF2\xC9\xE8"
     "\xB1\xB8\xD2\xD1\xBE\xAD\xB6\xCF\xBF\xAA"},
    // 设备没有初始化
    {-5, "\xC9\xE8\xB1\xB8\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF"},
    // 其它的错误，请与管理员联系
    {-9,
     "\xC6\xE4\xCB\xFC\xB5\xC4\xB4\xED\xCE\xF3\xA3\xAC\xC7\xEB\xD3\xEB\xB9\xDC\xC0\xED\xD4\xB1"
     "\xC1\xAA\xCF\xB5"},
};

// The description as built, before conversion. Only the lead byte stays a
// byte; the text from kOrganisationAt on is converted.
constexpr std::size_t kLeadAt = 0;
constexpr std::size_t kOrganisationAt = 1;
constexpr std::size_t kSerialAt = 10;
constexpr std::size_t kSerialBytes = 11;
constexpr std::size_t kFirstCommaAt = 21;
constexpr std::size_t kKindAt = 22;
constexpr std::size_t kSecondCommaAt = 32;
constexpr std::size_t kBrandAt = 33;
constexpr std::size_t kModelAt = 39;
constexpr std::size_t kTerminatorAt = 46;

constexpr std::uint8_t kLeadByte = 0x10;
constexpr char kOrganisation[] = "583920174";
// 指纹采集器
constexpr char kKind[] = "\xD6\xB8\xCE\xC6\xB2\xC9\xBC\xAF\xC6\xF7";
// 青岚星
constexpr char kBrand[] = "\xC7\xE0\xE1\xB0\xD0\xC7";
constexpr char kModel[] = "QMR528P";

static_assert(kOrganisationAt + sizeof kOrganisation - 1 == kSerialAt, "layout");
static_assert(kSerialAt + kSerialBytes == kFirstCommaAt, "layout");
static_assert(kKindAt + sizeof kKind - 1 == kSecondCommaAt, "layout");
static_assert(kBrandAt + sizeof kBrand - 1 == kModelAt, "layout");
static_assert(kModelAt + sizeof kModel - 1 == kTerminatorAt, "layout");

// The serial text comes from two fields of the device's information block.
// Their bytes are whatever the device sent: a field without a zero byte
// ends with the field.
constexpr std::size_t kSerialHeadAt = 10;
constexpr std::size_t kSerialHeadBytes = 7;
constexpr std::size_t kSerialTailAt = 26;
constexpr std::size_t kSerialTailBytes = 4;
static_assert(kSerialHeadBytes + kSerialTailBytes == kSerialBytes, "layout");
static_assert(kSerialTailAt + kSerialTailBytes <= kDeviceInfoBlockBytes, "layout");

std::size_t FieldLength(const std::uint8_t* field, std::size_t size) {
    std::size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    return length;
}

void PutSerial(const std::uint8_t* info, std::uint8_t* serial) {
    std::memset(serial, 0, kSerialBytes);
    const std::size_t head = FieldLength(info + kSerialHeadAt, kSerialHeadBytes);
    const std::size_t tail = FieldLength(info + kSerialTailAt, kSerialTailBytes);
    std::memcpy(serial, info + kSerialHeadAt, head);
    std::memcpy(serial + head, info + kSerialTailAt, tail);
}

}  // namespace

int AnsiToWide(char* text, std::size_t room) {
    if (text == nullptr) return 0;
    Platform& os = Os();
    const int needed = os.Gbk936ToUtf16(text, nullptr, 0);
    if (needed <= 0 || static_cast<std::size_t>(needed) > room / 2) return 0;
    auto* units = static_cast<std::uint16_t*>(os.Allocate(static_cast<std::size_t>(needed) * 2));
    if (units == nullptr) return 0;
    const int written = os.Gbk936ToUtf16(text, units, needed);
    if (written <= 0 || written > needed) {
        os.Release(units);
        return 0;
    }
    // Little-endian whatever the host's order.
    auto* bytes = reinterpret_cast<unsigned char*>(text);
    for (int i = 0; i < written; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    os.Release(units);
    return written;
}

int AnsiToWide(char* text) {
    return AnsiToWide(text, std::numeric_limits<std::size_t>::max());
}

int GetErrorText(int error, char* text) {
    if (text == nullptr) return LIVESCAN_ERR_PARAMETER;
    int result = LIVESCAN_SUCCESS;
    if (error >= 0) {
        std::snprintf(text, kErrorTextBytes, "%d: %s", error, kSucceeded);
    } else if (error >= -100 && error <= -10) {
        std::snprintf(text, kErrorTextBytes, "%d: %s", error, kReserved);
    } else {
        const char* sentence = kUnsupported;
        result = LIVESCAN_ERR_BAD_ERRNO;
        for (const ErrorSentence& entry : kErrorSentences) {
            if (entry.code == error) {
                sentence = entry.text;
                result = LIVESCAN_SUCCESS;
            }
        }
        std::snprintf(text, kErrorTextBytes, kTableFormat, error, sentence);
    }
    AnsiToWide(text, kErrorTextBytes);
    return result;
}

int GetDescription(const std::uint8_t* info, char* description) {
    if (description == nullptr) return LIVESCAN_ERR_PARAMETER;
    auto* bytes = reinterpret_cast<std::uint8_t*>(description);
    bytes[kLeadAt] = kLeadByte;
    std::memcpy(bytes + kOrganisationAt, kOrganisation, sizeof kOrganisation - 1);
    PutSerial(info, bytes + kSerialAt);
    bytes[kFirstCommaAt] = ',';
    std::memcpy(bytes + kKindAt, kKind, sizeof kKind - 1);
    bytes[kSecondCommaAt] = ',';
    std::memcpy(bytes + kBrandAt, kBrand, sizeof kBrand - 1);
    std::memcpy(bytes + kModelAt, kModel, sizeof kModel);
    // A serial text shorter than its field ends the converted text early;
    // the bytes built after it stay behind the UTF-16 terminator. The serial
    // bytes are device data: the room given keeps whatever a converter makes
    // of them within the caller's 77 bytes.
    AnsiToWide(description + kOrganisationAt, kDescriptionBytes - kOrganisationAt);
    return LIVESCAN_SUCCESS;
}

}  // namespace livescan
