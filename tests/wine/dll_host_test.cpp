// livescan.dll as a host program meets it: loaded by name, every export
// looked up by name and by ordinal, and every call made through a stdcall
// pointer with the stack checked afterwards. Under Wine there is no capture
// device, so the device functions give their "no device" answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "livescan.h"

// Calls `fn` with `count` 32-bit arguments pushed right to left, as a stdcall
// caller does, and stores in `*drift` how far the stack pointer moved across
// the call: 0 when the function removed exactly its own arguments. The call
// is made with the stack aligned to 4 but not to 16 bytes, as 32-bit hosts
// built with other compilers call.
extern "C" std::int32_t __cdecl CallStdcall(const void* fn, const std::uint32_t* args, std::int32_t count,
                                            std::int32_t* drift);
asm(".text\n"
    ".globl _CallStdcall\n"
    "_CallStdcall:\n"
    "    pushl %ebp\n"
    "    movl  %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl  12(%ebp), %esi\n"   // args
    "    movl  16(%ebp), %ecx\n"   // count
    "    leal  (,%ecx,4), %eax\n"  // bytes of arguments
    "    movl  %esp, %edx\n"
    "    subl  %eax, %edx\n"
    "    andl  $-16, %edx\n"
    "    subl  $12, %edx\n"   // the stack at the call: 4 mod 16
    "    addl  %eax, %edx\n"  // the stack before the arguments
    "    movl  %edx, %ebx\n"  // ebx survives the call
    "    movl  %edx, %esp\n"
    "1:  testl %ecx, %ecx\n"
    "    jz    2f\n"
    "    pushl -4(%esi,%ecx,4)\n"
    "    decl  %ecx\n"
    "    jmp   1b\n"
    "2:  call  *8(%ebp)\n"
    "    movl  %esp, %ecx\n"
    "    subl  %ebx, %ecx\n"
    "    movl  20(%ebp), %edx\n"
    "    movl  %ecx, (%edx)\n"
    "    leal  -12(%ebp), %esp\n"
    "    popl  %edi\n"
    "    popl  %esi\n"
    "    popl  %ebx\n"
    "    popl  %ebp\n"
    "    ret\n");

namespace {

struct Export {
    int ordinal;
    const char* name;
    int arguments;
};

// The interface: names, ordinals and the number of 32-bit arguments.
constexpr Export kExports[] = {
    {1, "LIVESCAN_Init", 0},
    {2, "LIVESCAN_Close", 0},
    {3, "LIVESCAN_GetChannelCount", 0},
    {4, "LIVESCAN_SetBright", 2},
    {5, "LIVESCAN_SetContrast", 2},
    {6, "LIVESCAN_GetBright", 2},
    {7, "LIVESCAN_GetContrast", 2},
    {8, "LIVESCAN_GetMaxImageSize", 3},
    {9, "LIVESCAN_GetCaptWindow", 5},
    {10, "LIVESCAN_SetCaptWindow", 5},
    {11, "LIVESCAN_Setup", 0},
    {12, "LIVESCAN_BeginCapture", 1},
    {13, "LIVESCAN_GetFPRawData", 2},
    {14, "LIVESCAN_GetFPBmpData", 2},
    {15, "LIVESCAN_EndCapture", 1},
    {16, "LIVESCAN_IsSupportSetup", 0},
    {17, "LIVESCAN_GetVersion", 0},
    {18, "LIVESCAN_GetDesc", 1},
    {19, "LIVESCAN_GetErrorInfo", 2},
    {20, "LIVESCAN_SetBufferEmpty", 2},
    {21, "LIVESCAN_GetDeviceSerialNumber", 2},
    {22, "LIVESCAN_SetBeep", 2},
    {23, "LIVESCAN_CheckFinger", 2},
    {24, "LIVESCAN_RawToBmp", 3},
};

std::uint32_t Arg(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
template <typename T>
std::uint32_t Arg(T* pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

std::vector<std::uint16_t> Units(const char* ascii) {
    std::vector<std::uint16_t> units;
    for (const char* c = ascii; *c != 0; ++c) units.push_back(static_cast<unsigned char>(*c));
    return units;
}

// Reads UTF-16LE units from a byte buffer at any (odd or even) offset.
std::uint16_t UnitAt(const unsigned char* bytes, std::size_t index) {
    return static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

class DllHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dll_ = LoadLibraryA("livescan.dll"); }
    static void TearDownTestSuite() {
        if (dll_ != nullptr) FreeLibrary(dll_);
        dll_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(dll_, nullptr) << "LoadLibraryA failed, error " << GetLastError(); }

    // Calls an export by name with its own argument count and fails the test
    // if it leaves the stack anywhere but where a stdcall call must.
    std::int32_t Call(const char* name, const std::vector<std::uint32_t>& args) {
        const void* fn = reinterpret_cast<const void*>(GetProcAddress(dll_, name));
        EXPECT_NE(fn, nullptr) << name;
        if (fn == nullptr) return INT32_MIN;
        std::int32_t drift = 0x7FFFFFFF;
        const std::int32_t result = CallStdcall(fn, args.data(), static_cast<std::int32_t>(args.size()), &drift);
        EXPECT_EQ(drift, 0) << name << " with " << args.size() << " arguments left the stack " << drift << " bytes off";
        return result;
    }

    static HMODULE dll_;
};

HMODULE DllHost::dll_ = nullptr;

TEST_F(DllHost, EveryExportResolvesByNameAndByOrdinal) {
    for (const Export& e : kExports) {
        FARPROC byName = GetProcAddress(dll_, e.name);
        FARPROC byOrdinal = GetProcAddress(dll_, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " @" << e.ordinal;
    }
    EXPECT_EQ(GetProcAddress(dll_, MAKEINTRESOURCEA(25)), nullptr);
}

TEST_F(DllHost, FixedAnswers) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> args;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"LIVESCAN_GetChannelCount", {}, 1},
        {"LIVESCAN_GetVersion", {}, 4002},
        {"LIVESCAN_IsSupportSetup", {}, 0},
        {"LIVESCAN_Setup", {}, -3},
        {"LIVESCAN_BeginCapture", {Arg(5)}, 1},
        {"LIVESCAN_EndCapture", {Arg(-1)}, 1},
        {"LIVESCAN_SetCaptWindow", {Arg(0), Arg(17), Arg(23), Arg(256), Arg(360)}, 1},
        {"LIVESCAN_SetCaptWindow", {Arg(0), Arg(0), Arg(0), Arg(360), Arg(256)}, -1},
        {"LIVESCAN_SetCaptWindow", {Arg(0), Arg(0), Arg(0), Arg(256), Arg(361)}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name;

    int x = 99, y = 99, w = 99, h = 99;
    EXPECT_EQ(Call("LIVESCAN_GetCaptWindow", {Arg(0), Arg(&x), Arg(&y), Arg(&w), Arg(&h)}), 1);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 256, 360}));
    w = h = 0;
    EXPECT_EQ(Call("LIVESCAN_GetMaxImageSize", {Arg(0), Arg(&w), Arg(&h)}), 1);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 360);
    h = 0;
    EXPECT_EQ(Call("LIVESCAN_GetMaxImageSize", {Arg(0), Arg(static_cast<int*>(nullptr)), Arg(&h)}), 1);
    EXPECT_EQ(h, 360);
}

TEST_F(DllHost, BrightnessAndContrastAreClamped) {
    const std::pair<std::int32_t, int> cases[] = {{-5, 0}, {256, 255}, {255, 255}, {0, 0}, {17, 17}};
    for (const char* which : {"Bright", "Contrast"}) {
        const std::string set = std::string("LIVESCAN_Set") + which;
        const std::string get = std::string("LIVESCAN_Get") + which;
        for (const auto& [given, stored] : cases) {
            EXPECT_EQ(Call(set.c_str(), {Arg(0), Arg(given)}), 1);
            int read = -1;
            EXPECT_EQ(Call(get.c_str(), {Arg(0), Arg(&read)}), 1);
            EXPECT_EQ(read, stored) << set << "(" << given << ")";
        }
        EXPECT_EQ(Call(get.c_str(), {Arg(0), Arg(static_cast<int*>(nullptr))}), 1);
        EXPECT_EQ(Call(set.c_str(), {Arg(0), Arg(128)}), 1);
    }
}

TEST_F(DllHost, BufferFunctions) {
    unsigned char buffer[80];
    std::memset(buffer, 0xAA, sizeof(buffer));
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(buffer), Arg(5)}), 1);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(buffer[5], 0xAA);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(buffer + 10), Arg(0)}), 1);
    EXPECT_EQ(buffer[10], 0xAA);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(static_cast<unsigned char*>(nullptr)), Arg(0)}), -1);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(buffer + 10), Arg(-1)}), -1);
    EXPECT_EQ(buffer[10], 0xAA);

    // No device has been identified in this process: 64 zero bytes, no more.
    std::memset(buffer, 0xAA, sizeof(buffer));
    EXPECT_EQ(Call("LIVESCAN_GetDeviceSerialNumber", {Arg(0), Arg(buffer)}), 1);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 64), std::vector<unsigned char>(64, 0));
    EXPECT_EQ(buffer[64], 0xAA);
    EXPECT_EQ(Call("LIVESCAN_GetDeviceSerialNumber", {Arg(0), Arg(static_cast<unsigned char*>(nullptr))}), -1);
}

// Wine offers no capture device (only HID devices of its own vendor), so
// discovery runs over the real device lists and finds nothing.
TEST_F(DllHost, DeviceFunctionsWithoutDevice) {
    std::vector<unsigned char> image(LIVESCAN_BMP_BYTES, 0x55);
    EXPECT_EQ(Call("LIVESCAN_GetFPRawData", {Arg(0), Arg(image.data())}), -4);
    EXPECT_EQ(Call("LIVESCAN_GetFPBmpData", {Arg(0), Arg(image.data())}), -4);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(3)}), -1);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(-1)}), -1);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(0)}), -4);
    int state = 7;
    EXPECT_EQ(Call("LIVESCAN_CheckFinger", {Arg(0), Arg(&state)}), -9);
    EXPECT_EQ(state, 7);

    EXPECT_EQ(Call("LIVESCAN_Init", {}), -4);
    EXPECT_EQ(Call("LIVESCAN_GetFPRawData", {Arg(0), Arg(image.data())}), -4);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(1)}), -4);
    EXPECT_EQ(Call("LIVESCAN_Close", {}), 1);
    EXPECT_EQ(Call("LIVESCAN_Close", {}), 1);
}

TEST_F(DllHost, RawToBmp) {
    std::vector<unsigned char> image(LIVESCAN_IMAGE_BYTES);
    for (int y = 0; y < LIVESCAN_IMAGE_HEIGHT; ++y) {
        std::memset(image.data() + y * LIVESCAN_IMAGE_WIDTH, y & 0xFF, LIVESCAN_IMAGE_WIDTH);
    }
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES + 16, 0xEE);
    int size = 0;
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(image.data()), Arg(bmp.data()), Arg(&size)}), 1);
    EXPECT_EQ(size, LIVESCAN_BMP_BYTES);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[1078], 359 & 0xFF);  // bottom row first
    EXPECT_EQ(bmp[LIVESCAN_BMP_BYTES - 1], 0);
    EXPECT_EQ(bmp[LIVESCAN_BMP_BYTES], 0xEE);

    const unsigned char* none = nullptr;
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(none), Arg(bmp.data()), Arg(&size)}), -1);
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(image.data()), Arg(none), Arg(&size)}), -1);
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(image.data()), Arg(bmp.data()), Arg(static_cast<int*>(nullptr))}), -1);
}

// The texts are GBK inside and must come out as Chinese UTF-16 although
// Wine's ANSI code page here is 1252.
TEST_F(DllHost, TextsComeBackAsUtf16) {
    unsigned char text[128];
    std::memset(text, 0xAA, sizeof(text));
    EXPECT_EQ(Call("LIVESCAN_GetErrorInfo", {Arg(-4), Arg(text)}), 1);
    const std::vector<std::uint16_t> prefix = Units("-4: ");
    for (std::size_t i = 0; i < prefix.size(); ++i) EXPECT_EQ(UnitAt(text, i), prefix[i]) << i;
    EXPECT_EQ(UnitAt(text, 4), 0x68C0);  // the first character of the text for -4
    std::size_t end = 0;
    while (end < 60 && UnitAt(text, end) != 0) ++end;
    ASSERT_GT(end, 5u);
    EXPECT_EQ(UnitAt(text, end - 1), 0xFF01);  // full-width exclamation mark

    EXPECT_EQ(Call("LIVESCAN_GetErrorInfo", {Arg(-7), Arg(text)}), -6);
    EXPECT_EQ(Call("LIVESCAN_GetErrorInfo", {Arg(0), Arg(static_cast<unsigned char*>(nullptr))}), -1);

    std::memset(text, 0xAA, sizeof(text));
    EXPECT_EQ(Call("LIVESCAN_GetDesc", {Arg(text)}), 1);
    EXPECT_EQ(text[0], 0x10);
    const std::vector<std::uint16_t> code = Units("583920174");
    for (std::size_t i = 0; i < code.size(); ++i) EXPECT_EQ(UnitAt(text + 1, i), code[i]) << i;
    EXPECT_EQ(UnitAt(text + 1, code.size()), 0);  // no device identified: the code alone
    EXPECT_EQ(Call("LIVESCAN_GetDesc", {Arg(static_cast<unsigned char*>(nullptr))}), -1);
}

}  // namespace
