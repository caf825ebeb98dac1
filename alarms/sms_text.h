// The alarm text as one short message.
//
// The alarm text is 8-bit; it is read as wide text by the rule used for all
// received bytes (UTF-8 when the bytes are valid UTF-8, otherwise
// Windows-1252), then cut so that its GSM 03.38 form, as the submit_sm
// builder writes it (default alphabet with the extension table), fills at
// most 160 septets. A character of the extension table counts two septets
// and is kept or dropped whole; a surrogate pair is never split either. So a
// long alarm still gives a well-formed submit_sm. Pure functions.
#pragma once

#include <string>

namespace ostrel::alarms {

inline constexpr int kMaxSmsSeptets = 160;

// The septets Ch takes in the GSM default alphabet: 2 for an extension-table
// character (escape + code), else 1 (a character the alphabet lacks is sent
// as a blank).
int GsmSeptetCount(char16_t Ch);

// The longest start of Text whose GSM form fits MaxSeptets.
std::u16string CutToGsmSeptets(const std::u16string& Text, int MaxSeptets = kMaxSmsSeptets);

// The 8-bit alarm text read as wide text (UTF-8 when valid, else Windows-1252).
std::u16string AlarmTextToWide(const std::string& Text);

// AlarmTextToWide, then cut to 160 septets: what ThreadSMS submits.
std::u16string SmsTextFromAlarm(const std::string& Text);

}  // namespace ostrel::alarms
