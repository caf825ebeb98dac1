// A mail's body as a real reader gets it: Python's e-mail parser decodes the
// message's transfer encoding; line ends come back as LF.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/inet/support/peer_process.h"

namespace ostrel::testing {

inline std::string ParsedMailBody(const std::string& message) {
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/mail", std::ios::binary) << message;
  const std::string command =
      "/usr/bin/python3 -c \"import email, sys; "
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read()); "
      "open(sys.argv[2], 'wb').write(m.get_payload(decode=True).replace(b'\\r\\n', b'\\n'))\" " +
      dir + "/mail " + dir + "/body";
  if (std::system(command.c_str()) != 0) return "(python3 failed)";
  std::ifstream in(dir + "/body", std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  return body;
}

// The body's lines as they come back: CR, LF and CRLF each one LF, and a
// last LF.
inline std::string LinesAsParsed(const std::string& body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      out += '\n';
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      out += body[i];
    }
  }
  return out + "\n";
}

}  // namespace ostrel::testing
