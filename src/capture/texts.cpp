#include "capture/texts.h"
namespace livescan {
int GetErrorText(int, char* text) { return text == nullptr ? -1 : 1; }
int GetDescription(char* description) { return description == nullptr ? -1 : 1; }
int AnsiToWide(char*) { return 0; }
}  // namespace livescan
