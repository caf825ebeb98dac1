/*
 * Turns received bytes into display text by trying three readings in turn. Bytes all below 0x80
 * are copied as Latin-1, valid UTF-8 is decoded, and anything else goes through the alarm-text
 * wide conversion.
 */
#include "manager/lists/received_text.h"

#include <QStringDecoder>
#include <string>

#include "alarms/sms_text.h"

namespace ostrel::manager {

QString ReceivedText(std::string_view bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  bool ascii = true;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return QString::fromLatin1(bytes.data(), size);
  // The decoder is stateless, so hasError speaks only for these bytes and no earlier call can
  // affect it.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(QByteArrayView(bytes.data(), size));
  if (!utf8.hasError()) return text;
  const std::u16string wide = alarms::AlarmTextToWide(std::string(bytes));
  return QString::fromStdU16String(wide);
}

}  // namespace ostrel::manager
