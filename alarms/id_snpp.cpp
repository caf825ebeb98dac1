#include "alarms/id_snpp.h"

namespace ostrel::alarms {
namespace {

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

template <typename Step>
auto TIdSNPP::InStep(Step&& step) {
  try {
    return step();
  } catch (const platform::EIdReadTimeout&) {
    tcp_.Close();
    throw;
  } catch (const platform::EIdSocketError&) {
    tcp_.Close();
    throw;
  }
}

void TIdSNPP::Connect(int timeout_ms) {
  tcp_.Connect(timeout_ms);
  try {
    last_ = InStep([&] { return tcp_.GetReply(); });
    if (last_.code != 220) throw EIdSNPPConnectionRefused(last_.Text());
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TIdSNPP::Disconnect() noexcept {
  if (tcp_.Connected()) {
    try {
      last_ = tcp_.SendCmd("QUIT");
    } catch (...) {
      // Closing anyway.
    }
  }
  tcp_.Close();
}

void TIdSNPP::Status(const std::string& text) {
  if (OnStatus) OnStatus(text);
}

bool TIdSNPP::PageCommand(const std::string& pager_id) {
  last_ = InStep([&] { return tcp_.SendCmd("PAGE " + pager_id); });
  if (last_.code == 250) return true;
  Status(last_.FirstLine());
  return false;
}

bool TIdSNPP::MessCommand(const std::string& text) {
  last_ = InStep([&] { return tcp_.SendCmd("MESS " + text); });
  if (last_.code == 250) return true;
  Status(last_.Text());
  return false;
}

void TIdSNPP::SendPage(const std::string& pager_id, const std::string& text) {
  if (HasLineBreak(text)) throw EIdSNPPNoMultiLineMessages();
  // A line break in the pager ID would start a command of its own.
  if (HasLineBreak(pager_id))
    throw EIdSNPPException("TIdSNPP Page command only supports single line pager IDs.");
  if (pager_id.empty() || text.empty()) return;
  // A refused PAGE or MESS is a failed page with the server's reply, raised
  // at once rather than after waiting for a reply that never comes.
  if (!PageCommand(pager_id)) throw platform::EIdReplyRFCError(last_.code, last_.Text());
  if (!MessCommand(text)) throw platform::EIdReplyRFCError(last_.code, last_.Text());
  last_ = InStep([&] { return tcp_.SendCmd("SEND"); });
  if (last_.code != 250) throw platform::EIdReplyRFCError(last_.code, last_.Text());
}

}  // namespace ostrel::alarms
