// TIdSysLogMsgPart: the part of a syslog message after the header.
//
// Holds one text; Process, PID and Content are computed from it on each
// read, and writing any of them rebuilds the text as
// Process + FormatPIDTag(PID) + Content. The split point is the first
// colon, when the text before it is a tag: not empty, no blank or tab, and
// not starting with a digit. Otherwise (a sentence, an RFC 3339 time stamp,
// a colon first) the whole text is the content.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::syslog {

class TIdSysLogMsgPart {
 public:
  TIdSysLogMsgPart() = default;

  // Copies the text only; PIDAvailable stays as it is.
  void Assign(const TIdSysLogMsgPart& source) { text_ = source.text_; }

  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  // The same, reusing the buffer the text already has.
  void AssignText(std::string_view text) { text_.assign(text); }
  // Back to the state of a new part (empty, no PID), keeping the buffer.
  void Clear() {
    text_.clear();
    pid_available_ = false;
  }

  // Whether a rebuilt text carries the PID in brackets. False at creation.
  bool PIDAvailable() const { return pid_available_; }
  void SetPIDAvailable(bool value);

  // The tag before the first colon, cut before its first "["; empty when
  // the text has no tag.
  std::string Process() const;
  // Process cut to MaxProcessLength and to its leading ASCII letters and
  // digits, then the text rebuilt.
  void SetProcess(const std::string& value);

  // The integer between the first "[" before the colon and the next "]"
  // (or the colon); -1 when there is none. Throws EConvertError when those
  // characters are not an integer.
  int PID() const;
  void SetPID(int value);

  // Everything after the tag's colon, else the whole text.
  std::string Content() const;
  void SetContent(const std::string& value);

  // "[pid]:" when PIDAvailable, else ":".
  std::string FormatPIDTag(int pid) const;

 private:
  // Index of the first colon when a tag stands before it, else npos.
  std::string::size_type SplitColon() const;

  bool pid_available_ = false;
  std::string text_;
};

}  // namespace ostrel::syslog
