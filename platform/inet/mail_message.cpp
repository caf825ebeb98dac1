/*
 * Composes a mail's header block and body, and parses address lists. ParseAddressList cuts the
 * text at commas that lie outside quotes and angle brackets, and hands each item to ParseOne.
 * Compose encodes the body first, so that Content-Type and Content-Transfer-Encoding can name its
 * charset and encoding. It then writes each header value through OneLine and appends the body
 * after an empty line.
 */
#include "platform/inet/mail_message.h"

#include <cstdio>
#include <ctime>

#include "platform/inet/mail_body.h"

namespace ostrel::platform {
namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// A header value on one line: CR and LF become blanks, so no value can add a header.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

MailAddress ParseOne(std::string_view item) {
  MailAddress a;
  // The last '<' and '>' enclose the address, and the text before '<' is the name, with one pair
  // of enclosing quotes removed: "\"Last, First\" <c@z>" gives the name Last, First and the
  // address c@z.
  size_t lt = item.rfind('<');
  size_t gt = item.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt) {
    a.address = Trim(item.substr(lt + 1, gt - lt - 1));
    std::string name = Trim(item.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    a.name = name;
  } else {
    // When there is no '<' before a '>', the whole trimmed item becomes the address.
    a.address = Trim(item);
  }
  return a;
}

std::string JoinAddresses(const std::vector<MailAddress>& list) {
  std::string text;
  for (const MailAddress& a : list) {
    if (!text.empty()) text += ", ";
    text += a.Text();
  }
  return text;
}

std::string DateHeader() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_gmtoff holds seconds east of UTC and is turned into minutes here: -18000 s becomes -300
  // min, which prints as "-0500".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  // Day and month names come from the fixed English tables, whatever the locale.
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                sign, off / 60, off % 60);
  return buf;
}

}  // namespace

std::string MailAddress::Text() const {
  // With no name, only the address is written, and OneLine keeps every part on one line.
  if (name.empty()) return OneLine(address);
  return "\"" + OneLine(name) + "\" <" + OneLine(address) + ">";
}

std::vector<MailAddress> ParseAddressList(std::string_view text) {
  std::vector<MailAddress> list;
  bool quoted = false;
  bool angled = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // A comma is assumed past the end. It closes the last item even inside an unclosed quote or
    // angle bracket.
    char c = i < text.size() ? text[i] : ',';
    // Quotes toggle only outside angle brackets, and brackets count only outside quotes, so a
    // comma inside either never splits an item.
    if (c == '"' && !angled) quoted = !quoted;
    if (c == '<' && !quoted) angled = true;
    if (c == '>' && !quoted) angled = false;
    if (c == ',' && (i == text.size() || (!quoted && !angled))) {
      MailAddress a = ParseOne(text.substr(start, i - start));
      // An item with no address, such as the one between ",," or after a trailing comma, is
      // dropped.
      if (!a.address.empty()) list.push_back(std::move(a));
      start = i + 1;
    }
  }
  return list;
}

std::string MailMessage::Compose(std::string_view mail_agent) const {
  const MailBody encoded = EncodeMailBody(body);
  std::string out;
  auto header = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += OneLine(value);
    out += "\r\n";
  };
  // Each value passes through OneLine again, so even a subject with a line break stays in its one
  // header.
  header("From", from.Text());
  if (!reply_to.empty()) header("Reply-To", JoinAddresses(reply_to));
  header("To", JoinAddresses(recipients));
  header("Subject", subject);
  header("Date", DateHeader());
  header("MIME-Version", "1.0");
  header("Content-Type", "text/plain; charset=" + encoded.charset);
  header("Content-Transfer-Encoding", encoded.transfer_encoding);
  if (!mail_agent.empty()) header("X-Mailer", mail_agent);
  header("X-Library", kLibraryHeader);
  // This empty line ends the headers. The encoded body follows, with each of its lines already
  // ending in CRLF.
  out += "\r\n";
  out += encoded.text;
  return out;
}

}  // namespace ostrel::platform
