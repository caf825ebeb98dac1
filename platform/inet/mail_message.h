// A plain-text e-mail: addresses, subject, body lines, and its wire form.
//
// Compose() gives the headers and body as they follow SMTP DATA: every line
// ends in CRLF, header values never carry a line break, and the body is
// encoded and declared as EncodeMailBody says (mail_body.h): plain text as
// it is, anything else quoted-printable. Dot-stuffing is the SMTP client's job.
// Headers: From, Reply-To, To, Subject, Date, MIME-Version, Content-Type,
// Content-Transfer-Encoding, X-Mailer (when a mail agent is given) and
// X-Library "Internet Library 9.00.10".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

struct MailAddress {
  std::string name;     // display name, may be empty
  std::string address;  // local@domain

  // "address" or "name <address>".
  std::string Text() const;
};

// Parses a comma-separated address list ("a@x, Name <b@y>, \"Last, First\" <c@z>");
// empty items are skipped.
std::vector<MailAddress> ParseAddressList(std::string_view text);

class MailMessage {
 public:
  static constexpr const char* kLibraryHeader = "Internet Library 9.00.10";

  MailAddress from;
  std::vector<MailAddress> reply_to;
  std::vector<MailAddress> recipients;
  std::string subject;
  std::vector<std::string> body;

  // Replaces the recipients with the addresses parsed from a list text.
  void SetRecipients(std::string_view list) { recipients = ParseAddressList(list); }

  std::string Compose(std::string_view mail_agent) const;
};

}  // namespace ostrel::platform
