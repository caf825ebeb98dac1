// File and folder choosers, behind a seam.
//
// SaveFileName asks for a file to write, starting from `suggested`, with a
// Qt name filter ("CSV files (*.csv)"), and never asks before a file is
// replaced; ChooseFolder asks for a folder.
// Both return nothing when the user cancels. Main thread only.
#pragma once

#include <optional>
#include <string>

class QWidget;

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
  explicit QtFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                          const std::string& suggested) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override;

 private:
  QWidget* parent_;
};

}  // namespace ostrel::manager
