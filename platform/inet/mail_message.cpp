#include "platform/inet/mail_message.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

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
    a.address = Trim(item);
  }
  return a;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 14) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 30) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::vector<std::string> SplitLines(const std::vector<std::string>& body) {
  std::vector<std::string> lines;
  for (const std::string& part : body) {
    std::string cur;
    for (size_t i = 0; i < part.size(); ++i) {
      char c = part[i];
      if (c == '\r' || c == '\n') {
        lines.push_back(cur);
        cur.clear();
        if (c == '\r' && i + 1 < part.size() && part[i + 1] == '\n') ++i;
      } else {
        cur += c;
      }
    }
    lines.push_back(cur);
  }
  return lines;
}

// Quoted-printable of one line, soft-broken so no output line passes 76 characters.
void AppendQuotedPrintable(std::string& out, std::string_view line) {
  static const char* hex = "0123456789ABCDEF";
  size_t col = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool last = i + 1 == line.size();
    std::string piece;
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', hex[c >> 4], hex[c & 15]};
    }
    if (col + piece.size() > 75) {
      out += "=\r\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  }
  out += "\r\n";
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
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                sign, off / 60, off % 60);
  return buf;
}

}  // namespace

std::string MailAddress::Text() const {
  if (name.empty()) return OneLine(address);
  return "\"" + OneLine(name) + "\" <" + OneLine(address) + ">";
}

std::vector<MailAddress> ParseAddressList(std::string_view text) {
  std::vector<MailAddress> list;
  bool quoted = false;
  bool angled = false;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c == '"' && !angled) quoted = !quoted;
    if (c == '<' && !quoted) angled = true;
    if (c == '>' && !quoted) angled = false;
    if (c == ',' && (i == text.size() || (!quoted && !angled))) {
      MailAddress a = ParseOne(text.substr(start, i - start));
      if (!a.address.empty()) list.push_back(std::move(a));
      start = i + 1;
    }
  }
  return list;
}

std::string MailMessage::Compose(std::string_view mail_agent) const {
  std::vector<std::string> lines = SplitLines(body);
  std::string all;
  bool long_line = false;
  for (const std::string& l : lines) {
    all += l;
    if (l.size() > 998) long_line = true;
  }
  bool ascii = IsAscii(all);
  const char* charset = ascii ? "us-ascii" : IsValidUtf8(all) ? "utf-8" : "windows-1252";
  bool qp = !ascii || long_line;

  std::string out;
  auto header = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += OneLine(value);
    out += "\r\n";
  };
  header("From", from.Text());
  if (!reply_to.empty()) header("Reply-To", JoinAddresses(reply_to));
  header("To", JoinAddresses(recipients));
  header("Subject", subject);
  header("Date", DateHeader());
  header("MIME-Version", "1.0");
  header("Content-Type", std::string("text/plain; charset=") + charset);
  header("Content-Transfer-Encoding", qp ? "quoted-printable" : "7bit");
  if (!mail_agent.empty()) header("X-Mailer", mail_agent);
  header("X-Library", kLibraryHeader);
  out += "\r\n";
  for (const std::string& l : lines) {
    if (qp) {
      AppendQuotedPrintable(out, l);
    } else {
      out += l;
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace ostrel::platform
