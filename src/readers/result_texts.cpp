#include "readers/result_texts.h"

#include <cstring>
#include <string>

#include "livescan_ex.h"

namespace livescan::readers {

namespace {

struct Text {
    int code;
    const char* english;
    const char* own;
};

constexpr Text kResults[] = {
    {LSX_OK, "success", "操作成功"},
    {LSX_ERR_ARGUMENT, "bad argument: a null or wrong argument, or a handle of another kind",
     "参数错误：参数为空或有误，或句柄的类型不符"},
    {LSX_ERR_MEMORY, "out of memory", "内存不足"},
    {LSX_ERR_NOT_FOUND, "no such reader is present, or none is free", "找不到该采集器，或没有空闲的采集器"},
    {LSX_ERR_IN_USE, "the reader is held by the fixed interface's session or by another handle",
     "采集器正被固定接口的会话或另一个句柄占用"},
    {LSX_ERR_REMOVED, "the reader was unplugged", "采集器已被拔出"},
    {LSX_ERR_TIMEOUT, "the deadline came first", "已到截止时间"},
    {LSX_ERR_CANCELLED, "cancelled", "操作已被取消"},
    {LSX_ERR_BUSY, "the reader was busy for the whole deadline", "采集器在整个等待时间内一直忙"},
    {LSX_ERR_DEVICE, "the device failed", "设备故障"},
    {LSX_ERR_UNSUPPORTED, "the reader's form cannot do this", "该采集器的形式不支持此操作"},
    {LSX_ERR_CLOSED, "the handle was closed", "句柄已关闭"},
    {LSX_ERR_REENTRANT, "called from a callback that it would have to wait for", "在回调中调用了须等待该回调的函数"},
};
constexpr Text kUnknownResult = {0, "unknown result", "未知的结果码"};

constexpr Text kFeedback[] = {
    {LSX_FEEDBACK_NO_FINGER, "no finger, or contrast too low", "未检测到手指或对比度太低"},
    {LSX_FEEDBACK_TOO_SMALL, "finger too small or off the sensor", "手指面积太小或偏离传感器"},
    {LSX_FEEDBACK_TOO_DRY, "too dry", "手指太干"},
    {LSX_FEEDBACK_TOO_WET, "too wet or smudged", "手指太湿或有污迹"},
    {LSX_FEEDBACK_TOO_LIGHT, "pressed lightly", "按压太轻"},
    {LSX_FEEDBACK_MOVED, "moved", "手指移动了"},
};

// Copies `text` with its terminator; a text that does not fit is cut before
// a UTF-8 character that would not, and the result is LSX_ERR_ARGUMENT.
int Put(const std::string& text, char* out, int bytes) {
    if (out == nullptr || bytes <= 0) return LSX_ERR_ARGUMENT;
    const std::size_t room = static_cast<std::size_t>(bytes) - 1;
    if (text.size() <= room) {
        std::memcpy(out, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::memcpy(out, text.data(), cut);
    out[cut] = '\0';
    return LSX_ERR_ARGUMENT;
}

bool KnownLanguage(int language) {
    return language == LSX_LANGUAGE_ENGLISH || language == LSX_LANGUAGE_OWN;
}

}  // namespace

int ResultText(int result, int language, char* text, int textBytes) {
    if (!KnownLanguage(language)) return LSX_ERR_ARGUMENT;
    const Text* found = &kUnknownResult;
    for (const Text& t : kResults) {
        if (t.code == result) found = &t;
    }
    return Put(language == LSX_LANGUAGE_OWN ? found->own : found->english, text, textBytes);
}

int FeedbackText(int feedback, int language, char* text, int textBytes) {
    if (!KnownLanguage(language)) return LSX_ERR_ARGUMENT;
    std::string words;
    for (const Text& t : kFeedback) {
        if ((feedback & t.code) == 0) continue;
        if (!words.empty()) words += language == LSX_LANGUAGE_OWN ? "，" : ", ";
        words += language == LSX_LANGUAGE_OWN ? t.own : t.english;
    }
    return Put(words, text, textBytes);
}

}  // namespace livescan::readers
