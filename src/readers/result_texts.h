// The extended interface's texts: its result codes and the quality
// measure's feedback, in English and in the interface's own language
// (Chinese), UTF-8.
#pragma once

namespace livescan::readers {

// LSX_ResultText and LSX_FeedbackText: the text's length in bytes, or
// LSX_ERR_ARGUMENT (a null or too small buffer, an unknown language; a text
// that does not fit is cut at a character and terminated).
int ResultText(int result, int language, char* text, int textBytes);
int FeedbackText(int feedback, int language, char* text, int textBytes);

}  // namespace livescan::readers
