#include "alarms/sms_text.h"

#include "smpp/gsm_alphabet.h"
#include "smpp/short_message_encoding.h"

namespace ostrel::alarms {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

int GsmSeptetCount(char16_t Ch) {
  // Tables 0 and 1, exactly as the submit_sm builder maps 7-bit text.
  return static_cast<int>(smpp::UnicodeToGsm(std::u16string(1, Ch), 1).size());
}

std::u16string CutToGsmSeptets(const std::u16string& Text, int MaxSeptets) {
  int used = 0;
  size_t i = 0;
  while (i < Text.size()) {
    // A surrogate pair is one character: both halves or neither.
    const size_t width =
        IsHighSurrogate(Text[i]) && i + 1 < Text.size() && IsLowSurrogate(Text[i + 1]) ? 2 : 1;
    int cost = 0;
    for (size_t k = 0; k < width; ++k) cost += GsmSeptetCount(Text[i + k]);
    if (used + cost > MaxSeptets) break;
    used += cost;
    i += width;
  }
  return Text.substr(0, i);
}

std::u16string AlarmTextToWide(const std::string& Text) {
  return smpp::DecodeReceivedText(smpp::TByteDynArray(Text.begin(), Text.end()));
}

std::u16string SmsTextFromAlarm(const std::string& Text) {
  return CutToGsmSeptets(AlarmTextToWide(Text));
}

}  // namespace ostrel::alarms
