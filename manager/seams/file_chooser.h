// File and folder choosers, behind a seam.
//
// SaveFileName asks for a file to write, starting from `suggested`, with a
// Qt name filter ("CSV files (*.csv)"), and never asks before a file is
// replaced; ChooseFolder asks for a folder, starting in `start`.
// Both return nothing when the user cancels. The Qt dialogs belong to the
// window the user works in (DialogOwner) and stay above it. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace ostrel::manager {

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  virtual std::optional<std::string> SaveFileName(const std::string& title,
                                                  const std::string& filter,
                                                  const std::string& suggested) = 0;
  virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                  const std::string& start) = 0;
};

class QtFileChooser final : public FileChooser {
 public:
  std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                          const std::string& suggested) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override;
};

}  // namespace ostrel::manager
