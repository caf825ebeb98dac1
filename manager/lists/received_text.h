// Received bytes read as text for the screen and the exports: UTF-8 when
// they are valid UTF-8, otherwise Windows-1252 (the rule for every received
// byte). The bytes themselves are never changed on their way to the backup
// or the alarms; only what the window shows is decoded. Pure.
#pragma once

#include <QString>
#include <string_view>

namespace ostrel::manager {

QString ReceivedText(std::string_view bytes);

}  // namespace ostrel::manager
