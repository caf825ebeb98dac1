// Reading the maker's version reply.
//
// The reply is an XML document: among the direct children of its document
// element, the first element named exactly product_key holds an element
// "version" whose only content is one text or CDATA node, the version
// (blanks and control characters trimmed). A product element whose "version"
// holds anything else (other elements, comments, several text nodes) is
// passed over for a later one with the same name; one without "version", or
// no product element at all, names no version (""). Pure; any thread.
//
// LatestVersionFromReply raises VersionReplyRefused for a body over the cap,
// one that is not strict UTF-8 text (UTF-16 included; NUL refused), one with
// a document type declaration (looked for in the bytes and in the decoded
// text), or one that is not well-formed XML (an empty body included). With
// no document type no entity but the five predefined ones is ever expanded,
// and the body is always read as UTF-8 whatever its XML declaration says.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ostrel::manager {

inline constexpr std::size_t kVersionReplyCap = 64 * 1024;

class VersionReplyRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string LatestVersionFromReply(const std::string& body, const std::string& product_key);

}  // namespace ostrel::manager
