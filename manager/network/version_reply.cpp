#include "manager/network/version_reply.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <algorithm>
#include <optional>
#include <string_view>

namespace ostrel::manager {
namespace {

// Blanks and control characters off both ends.
std::string_view Trimmed(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasDocumentType(std::string_view body) {
  static constexpr std::string_view kTag = "<!doctype";
  auto it = std::search(body.begin(), body.end(), kTag.begin(), kTag.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
  return it != body.end();
}

bool HasDocumentType(const QString& text) {
  return text.contains(QStringLiteral("<!doctype"), Qt::CaseInsensitive);
}

// Strict UTF-8 without NUL: no overlong forms, no surrogates, nothing past
// U+10FFFF. A reply in any other encoding (UTF-16 above all, whose NULs and
// byte order mark never pass) could hide a declaration from the byte check.
bool IsUtf8Text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
      n = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, c = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The element's text when it is one text or CDATA node ("" when empty);
// nothing when it holds anything else.
std::optional<std::string> SingleText(const QDomElement& e) {
  const QDomNodeList children = e.childNodes();
  if (children.isEmpty()) return std::string();
  if (children.size() != 1) return std::nullopt;
  const QDomNode only = children.at(0);
  if (!only.isText() && !only.isCDATASection()) return std::nullopt;
  return only.nodeValue().toStdString();
}

}  // namespace

std::string LatestVersionFromReply(const std::string& body, const std::string& product_key) {
  if (body.size() > kVersionReplyCap) throw VersionReplyRefused("Reply body too large.");
  if (!IsUtf8Text(body)) throw VersionReplyRefused("Reply is not UTF-8 text.");
  std::string_view text = body;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // the UTF-8 byte order mark
  text = Trimmed(text);
  if (HasDocumentType(text)) throw VersionReplyRefused("Document type declarations are refused.");
  // Decoded here, so the parser never picks another encoding from an XML
  // declaration; and checked again as decoded text.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (HasDocumentType(decoded)) {
    throw VersionReplyRefused("Document type declarations are refused.");
  }
  QDomDocument doc;
  QString error;
  int line = 0;
  int column = 0;
  if (!doc.setContent(decoded, &error, &line, &column)) {
    throw VersionReplyRefused("Not well-formed XML: " + error.toStdString() + " at line " +
                              std::to_string(line) + ", column " + std::to_string(column));
  }
  const QString key = QString::fromStdString(product_key);
  for (QDomNode n = doc.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (!n.isElement() || n.nodeName() != key) continue;
    const QDomElement version = n.firstChildElement(QStringLiteral("version"));
    if (version.isNull()) return {};
    if (std::optional<std::string> v = SingleText(version)) return std::string(Trimmed(*v));
  }
  return {};
}

}  // namespace ostrel::manager
