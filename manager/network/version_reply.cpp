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
  const std::string_view text = Trimmed(body);
  if (HasDocumentType(text)) throw VersionReplyRefused("Document type declarations are refused.");
  QDomDocument doc;
  QString error;
  int line = 0;
  int column = 0;
  if (!doc.setContent(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error, &line,
                      &column)) {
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
