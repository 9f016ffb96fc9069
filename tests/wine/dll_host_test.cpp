// livescan.dll as a host program meets it: loaded by name, every export
// looked up by name and by ordinal, and every call made as a host built with
// another compiler makes it (stdcall on 32-bit Windows, the x64 convention on
// 64-bit) with the stack checked afterwards. The buffers handed over lie at
// the top of the address space, above 4 GB in a 64-bit process, where a
// pointer cut to 32 bits anywhere in the library would miss them. Under Wine
// there is no capture device, so the device functions give their "no device"
// answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "livescan.h"

#if defined(_WIN64)
// One argument slot of the x64 calling convention: a whole register or
// stack slot, whatever the parameter's own width.
using Word = std::uint64_t;

// Calls `fn` as an x64 caller does: the first four arguments in rcx, rdx, r8
// and r9, the rest on the stack above 32 bytes of shadow space, and the
// stack 16-byte aligned at the call; with `at32` 16 it is 16 bytes past a
// 32-byte boundary, where code that assumed 32-byte alignment for spilled
// AVX registers would fault. `args` holds at least four slots. Stores in
// `*drift` how far the stack pointer moved across the call (0: the callee
// left its caller's stack where it was).
extern "C" std::int64_t CallX64(const void* fn, const Word* args, std::int64_t count, std::int64_t at32,
                                std::int64_t* drift);
asm(".text\n"
    ".globl CallX64\n"
    ".def CallX64; .scl 2; .type 32; .endef\n"
    ".seh_proc CallX64\n"
    "CallX64:\n"
    "    pushq %rbp\n"
    "    .seh_pushreg %rbp\n"
    "    pushq %rbx\n"
    "    .seh_pushreg %rbx\n"
    "    pushq %rsi\n"
    "    .seh_pushreg %rsi\n"
    "    pushq %rdi\n"
    "    .seh_pushreg %rdi\n"
    "    pushq %r12\n"
    "    .seh_pushreg %r12\n"
    "    movq  %rsp, %rbp\n"
    "    .seh_setframe %rbp, 0\n"
    "    .seh_endprologue\n"
    "    movq  %rcx, %r10\n"      // fn
    "    movq  %rdx, %rsi\n"      // args
    "    movq  %r8, %rdi\n"       // count
    "    movq  80(%rbp), %r12\n"  // drift: the fifth argument, above 5 saved registers and the return address
    "    leaq  -4(%rdi), %rax\n"  // arguments on the stack
    "    testq %rax, %rax\n"
    "    jge   1f\n"
    "    xorl  %eax, %eax\n"
    "1:  leaq  64(,%rax,8), %rax\n"  // their bytes, the shadow space and room to align
    "    movq  %rsp, %rbx\n"
    "    subq  %rax, %rbx\n"
    "    andq  $-32, %rbx\n"
    "    addq  %r9, %rbx\n"  // the stack at the call; rbx survives the call
    "    movq  %rbx, %rsp\n"
    "    movl  $4, %ecx\n"
    "2:  cmpq  %rdi, %rcx\n"
    "    jge   3f\n"
    "    movq  (%rsi,%rcx,8), %rax\n"
    "    movq  %rax, (%rsp,%rcx,8)\n"  // argument i at 32 + 8 * (i - 4)
    "    incq  %rcx\n"
    "    jmp   2b\n"
    "3:  movq  (%rsi), %rcx\n"
    "    movq  8(%rsi), %rdx\n"
    "    movq  16(%rsi), %r8\n"
    "    movq  24(%rsi), %r9\n"
    "    callq *%r10\n"
    "    movq  %rsp, %rcx\n"
    "    subq  %rbx, %rcx\n"
    "    movq  %rcx, (%r12)\n"
    "    movq  %rbp, %rsp\n"
    "    popq  %r12\n"
    "    popq  %rdi\n"
    "    popq  %rsi\n"
    "    popq  %rbx\n"
    "    popq  %rbp\n"
    "    ret\n"
    ".seh_endproc\n");
#else
// One argument slot of the 32-bit stdcall convention.
using Word = std::uint32_t;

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
#endif

namespace {

struct Export {
    int ordinal;
    const char* name;
    int arguments;
};

// The interface: names, ordinals and the number of arguments.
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
    // The extended interface (livescan_ex.h).
    {25, "LSX_GetVersion", 0},
    {26, "LSX_ResultText", 4},
    {27, "LSX_FeedbackText", 4},
    {28, "LSX_ListReaders", 5},
    {29, "LSX_OpenReader", 4},
    {30, "LSX_CloseReader", 1},
    {31, "LSX_GetReaderInfo", 2},
    {32, "LSX_GetSerialBlock", 2},
    {33, "LSX_GetDescription", 4},
    {34, "LSX_GetBrightness", 2},
    {35, "LSX_SetBrightness", 2},
    {36, "LSX_GetContrast", 2},
    {37, "LSX_SetContrast", 2},
    {38, "LSX_Beep", 4},
    {39, "LSX_FingerPresent", 4},
    {40, "LSX_Capture", 5},
    {41, "LSX_AutoCapture", 7},
    {42, "LSX_StartPreview", 3},
    {43, "LSX_StopPreview", 2},
    {44, "LSX_NewCancel", 1},
    {45, "LSX_RaiseCancel", 1},
    {46, "LSX_ResetCancel", 1},
    {47, "LSX_FreeCancel", 1},
    {48, "LSX_WatchReaders", 3},
    {49, "LSX_StopWatching", 2},
};

#if defined(_WIN64)
// An int parameter fills only the low half of its slot; the high half is
// left as garbage here, as the convention allows, and must not be read.
Word Arg(std::int32_t value) {
    return 0xA5A5A5A500000000u | static_cast<std::uint32_t>(value);
}
#else
Word Arg(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}
#endif
template <typename T>
Word Arg(T* pointer) {
    return static_cast<Word>(reinterpret_cast<std::uintptr_t>(pointer));
}

// Buffers taken from one block at the top of the address space, filled with
// a given byte. Not freed between tests; the block is reserved once.
class TopArena {
public:
    template <typename T>
    T* Take(std::size_t count, unsigned char fill) {
        const std::size_t bytes = (count * sizeof(T) + 15) & ~std::size_t{15};
        if (base_ == nullptr || used_ + bytes > kBytes) return nullptr;
        unsigned char* at = base_ + used_;
        used_ += bytes;
        std::memset(at, fill, bytes);
        return reinterpret_cast<T*>(at);
    }
    void Reset() { used_ = 0; }
    std::uintptr_t Address() const { return reinterpret_cast<std::uintptr_t>(base_); }

private:
    static constexpr std::size_t kBytes = 1 << 20;
    unsigned char* base_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, kBytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    std::size_t used_ = 0;
};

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
    void SetUp() override {
        ASSERT_NE(dll_, nullptr) << "LoadLibraryA failed, error " << GetLastError();
        arena_.Reset();
        ASSERT_NE(arena_.Address(), 0u) << "VirtualAlloc failed, error " << GetLastError();
#if defined(_WIN64)
        ASSERT_GT(arena_.Address(), std::uintptr_t{0xFFFFFFFF}) << "the buffers would not test 64-bit pointers";
#endif
    }

    // A buffer of `count` T at the top of the address space, every byte `fill`.
    template <typename T>
    static T* Buffer(std::size_t count, unsigned char fill) {
        T* buffer = arena_.Take<T>(count, fill);
        EXPECT_NE(buffer, nullptr) << "arena exhausted";
        return buffer;
    }

    // Calls an export by name with its own argument count and fails the test
    // if it leaves the stack anywhere but where the call must. On x64 every
    // call is made twice, with the stack on and 16 bytes off a 32-byte
    // boundary; both must give the same result.
    std::int32_t Call(const char* name, const std::vector<Word>& args) {
        const void* fn = reinterpret_cast<const void*>(GetProcAddress(dll_, name));
        EXPECT_NE(fn, nullptr) << name;
        if (fn == nullptr) return INT32_MIN;
#if defined(_WIN64)
        std::vector<Word> slots = args;
        while (slots.size() < 4) slots.push_back(0x5A5A5A5A5A5A5A5Au);
        std::int32_t result = 0;
        for (std::int64_t at32 : {0, 16}) {
            std::int64_t drift = 0x7FFFFFFF;
            const auto got = static_cast<std::int32_t>(
                CallX64(fn, slots.data(), static_cast<std::int64_t>(args.size()), at32, &drift));
            EXPECT_EQ(drift, 0) << name << " moved the stack " << drift << " bytes";
            if (at32 == 0) result = got;
            EXPECT_EQ(got, result) << name << " with the stack 16 bytes off a 32-byte boundary";
        }
        return result;
#else
        std::int32_t drift = 0x7FFFFFFF;
        const std::int32_t result = CallStdcall(fn, args.data(), static_cast<std::int32_t>(args.size()), &drift);
        EXPECT_EQ(drift, 0) << name << " with " << args.size() << " arguments left the stack " << drift << " bytes off";
        return result;
#endif
    }

    static HMODULE dll_;
    static TopArena arena_;
};

HMODULE DllHost::dll_ = nullptr;
TopArena DllHost::arena_;

TEST_F(DllHost, EveryExportResolvesByNameAndByOrdinal) {
    for (const Export& e : kExports) {
        FARPROC byName = GetProcAddress(dll_, e.name);
        FARPROC byOrdinal = GetProcAddress(dll_, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " @" << e.ordinal;
    }
    EXPECT_EQ(GetProcAddress(dll_, MAKEINTRESOURCEA(50)), nullptr);
}

// Every function of the extended interface, called with arguments it
// refuses (or answers without a device), returns what it should and leaves
// the stack as the calling convention has it.
TEST_F(DllHost, TheExtendedInterfacesFunctionsRefuseBadArgumentsInTheirConvention) {
    char text[64] = {};
    int value = 7;
    const Word none = Arg(static_cast<int*>(nullptr));
    struct Case {
        const char* name;
        std::vector<Word> args;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"LSX_GetVersion", {}, 1},
        {"LSX_ResultText", {Arg(-5), Arg(0), Arg(text), Arg(static_cast<int>(sizeof text))}, 24},
        {"LSX_FeedbackText", {Arg(4), Arg(0), Arg(text), Arg(static_cast<int>(sizeof text))}, 7},
        {"LSX_ListReaders", {none, Arg(0), none, Arg(0), none}, -1},
        {"LSX_OpenReader", {none, none, Arg(0), none}, -1},
        {"LSX_CloseReader", {none}, -1},
        {"LSX_GetReaderInfo", {none, none}, -1},
        {"LSX_GetSerialBlock", {none, none}, -1},
        {"LSX_GetDescription", {none, Arg(0), none, Arg(0)}, -1},
        {"LSX_GetBrightness", {none, Arg(&value)}, -1},
        {"LSX_SetBrightness", {none, Arg(9)}, -1},
        {"LSX_GetContrast", {none, Arg(&value)}, -1},
        {"LSX_SetContrast", {none, Arg(9)}, -1},
        {"LSX_Beep", {none, Arg(1), Arg(0), none}, -1},
        {"LSX_FingerPresent", {none, Arg(0), none, Arg(&value)}, -1},
        {"LSX_Capture", {none, none, Arg(0), none, none}, -1},
        {"LSX_AutoCapture", {none, Arg(50), Arg(2), Arg(0), none, none, none}, -1},
        {"LSX_StartPreview", {none, none, none}, -1},
        {"LSX_StopPreview", {none, Arg(0)}, -1},
        {"LSX_NewCancel", {none}, -1},
        {"LSX_RaiseCancel", {none}, -1},
        {"LSX_ResetCancel", {none}, -1},
        {"LSX_FreeCancel", {none}, -1},
        {"LSX_WatchReaders", {none, none, none}, -1},
        {"LSX_StopWatching", {none, Arg(0)}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name;
    EXPECT_STREQ(text, "too dry");
    EXPECT_EQ(value, 7) << "nothing written for a refused call";
}

TEST_F(DllHost, FixedAnswers) {
    struct Case {
        const char* name;
        std::vector<Word> args;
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

    int* window = Buffer<int>(4, 0x63);  // x, y, width, height
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Call("LIVESCAN_GetCaptWindow", {Arg(0), Arg(window), Arg(window + 1), Arg(window + 2), Arg(window + 3)}),
              1);
    EXPECT_EQ((std::vector<int>(window, window + 4)), (std::vector<int>{0, 0, 256, 360}));
    int* size = Buffer<int>(2, 0);
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(Call("LIVESCAN_GetMaxImageSize", {Arg(0), Arg(size), Arg(size + 1)}), 1);
    EXPECT_EQ(size[0], 256);
    EXPECT_EQ(size[1], 360);
    size[1] = 0;
    EXPECT_EQ(Call("LIVESCAN_GetMaxImageSize", {Arg(0), Arg(static_cast<int*>(nullptr)), Arg(size + 1)}), 1);
    EXPECT_EQ(size[1], 360);
}

TEST_F(DllHost, BrightnessAndContrastAreClamped) {
    const std::pair<std::int32_t, int> cases[] = {{-5, 0}, {256, 255}, {255, 255}, {0, 0}, {17, 17}};
    for (const char* which : {"Bright", "Contrast"}) {
        const std::string set = std::string("LIVESCAN_Set") + which;
        const std::string get = std::string("LIVESCAN_Get") + which;
        for (const auto& [given, stored] : cases) {
            EXPECT_EQ(Call(set.c_str(), {Arg(0), Arg(given)}), 1);
            int* read = Buffer<int>(1, 0xFF);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(Call(get.c_str(), {Arg(0), Arg(read)}), 1);
            EXPECT_EQ(*read, stored) << set << "(" << given << ")";
        }
        EXPECT_EQ(Call(get.c_str(), {Arg(0), Arg(static_cast<int*>(nullptr))}), 1);
        EXPECT_EQ(Call(set.c_str(), {Arg(0), Arg(128)}), 1);
    }
}

TEST_F(DllHost, BufferFunctions) {
    unsigned char* buffer = Buffer<unsigned char>(80, 0xAA);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(buffer), Arg(5)}), 1);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(buffer[5], 0xAA);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(buffer + 10), Arg(0)}), 1);
    EXPECT_EQ(buffer[10], 0xAA);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(static_cast<unsigned char*>(nullptr)), Arg(0)}), -1);
    EXPECT_EQ(Call("LIVESCAN_SetBufferEmpty", {Arg(buffer + 10), Arg(-1)}), -1);
    EXPECT_EQ(buffer[10], 0xAA);

    // No device has been identified in this process: 64 zero bytes, no more.
    std::memset(buffer, 0xAA, 80);
    EXPECT_EQ(Call("LIVESCAN_GetDeviceSerialNumber", {Arg(0), Arg(buffer)}), 1);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 64), std::vector<unsigned char>(64, 0));
    EXPECT_EQ(buffer[64], 0xAA);
    EXPECT_EQ(Call("LIVESCAN_GetDeviceSerialNumber", {Arg(0), Arg(static_cast<unsigned char*>(nullptr))}), -1);
}

// Wine offers no capture device (only HID devices of its own vendor), so
// discovery runs over the real device lists and finds nothing.
TEST_F(DllHost, DeviceFunctionsWithoutDevice) {
    unsigned char* image = Buffer<unsigned char>(LIVESCAN_BMP_BYTES, 0x55);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Call("LIVESCAN_GetFPRawData", {Arg(0), Arg(image)}), -4);
    EXPECT_EQ(Call("LIVESCAN_GetFPBmpData", {Arg(0), Arg(image)}), -4);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(3)}), -1);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(-1)}), -1);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(0)}), -4);
    int* state = Buffer<int>(1, 0);
    ASSERT_NE(state, nullptr);
    *state = 7;
    EXPECT_EQ(Call("LIVESCAN_CheckFinger", {Arg(0), Arg(state)}), -9);
    EXPECT_EQ(*state, 7);

    EXPECT_EQ(Call("LIVESCAN_Init", {}), -4);
    EXPECT_EQ(Call("LIVESCAN_GetFPRawData", {Arg(0), Arg(image)}), -4);
    EXPECT_EQ(Call("LIVESCAN_SetBeep", {Arg(0), Arg(1)}), -4);
    EXPECT_EQ(Call("LIVESCAN_Close", {}), 1);
    EXPECT_EQ(Call("LIVESCAN_Close", {}), 1);
}

TEST_F(DllHost, RawToBmp) {
    unsigned char* image = Buffer<unsigned char>(LIVESCAN_IMAGE_BYTES, 0);
    unsigned char* bmp = Buffer<unsigned char>(LIVESCAN_BMP_BYTES + 16, 0xEE);
    int* size = Buffer<int>(1, 0);
    ASSERT_TRUE(image != nullptr && bmp != nullptr && size != nullptr);
    for (int y = 0; y < LIVESCAN_IMAGE_HEIGHT; ++y) {
        std::memset(image + y * LIVESCAN_IMAGE_WIDTH, y & 0xFF, LIVESCAN_IMAGE_WIDTH);
    }
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(image), Arg(bmp), Arg(size)}), 1);
    EXPECT_EQ(*size, LIVESCAN_BMP_BYTES);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[1078], 359 & 0xFF);  // bottom row first
    EXPECT_EQ(bmp[LIVESCAN_BMP_BYTES - 1], 0);
    EXPECT_EQ(bmp[LIVESCAN_BMP_BYTES], 0xEE);

    const unsigned char* none = nullptr;
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(none), Arg(bmp), Arg(size)}), -1);
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(image), Arg(none), Arg(size)}), -1);
    EXPECT_EQ(Call("LIVESCAN_RawToBmp", {Arg(image), Arg(bmp), Arg(static_cast<int*>(nullptr))}), -1);
}

// The texts are GBK inside and must come out as Chinese UTF-16 although
// Wine's ANSI code page here is 1252.
TEST_F(DllHost, TextsComeBackAsUtf16) {
    unsigned char* text = Buffer<unsigned char>(128, 0xAA);
    ASSERT_NE(text, nullptr);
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

    std::memset(text, 0xAA, 128);
    EXPECT_EQ(Call("LIVESCAN_GetDesc", {Arg(text)}), 1);
    EXPECT_EQ(text[0], 0x10);
    const std::vector<std::uint16_t> code = Units("583920174");
    for (std::size_t i = 0; i < code.size(); ++i) EXPECT_EQ(UnitAt(text + 1, i), code[i]) << i;
    EXPECT_EQ(UnitAt(text + 1, code.size()), 0);  // no device identified: the code alone
    EXPECT_EQ(Call("LIVESCAN_GetDesc", {Arg(static_cast<unsigned char*>(nullptr))}), -1);
}

}  // namespace
