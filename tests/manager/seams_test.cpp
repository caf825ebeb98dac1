// The Qt side of the seams: message boxes and the service control calls.
#include <QApplication>
#include <QMessageBox>

#include "manager/seams/message_boxes.h"
#include "manager/seams/win_service.h"
#include "tests/manager/manager_support.h"

namespace ostrel::test {
namespace {

using manager::BoxKind;

std::vector<QMessageBox*> OpenBoxes() {
  std::vector<QMessageBox*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) out.push_back(b);
  }
  return out;
}

TEST(QtMessageBoxes, PlainTextWithTheCaptionOfItsKindAndOneBoxPerOpenText) {
  manager::QtMessageBoxes boxes;
  const std::string hostile = "<b>host</b> &amp; <img src=x>";
  boxes.Show(BoxKind::kError, hostile);
  boxes.Show(BoxKind::kError, hostile);  // the same box is open: dropped
  boxes.Show(BoxKind::kWarning, hostile);
  boxes.Show(BoxKind::kPlain, "TCP SysLog connection is closed, while receiving SysLog.");
  EXPECT_EQ(boxes.OpenCount(), 3);
  auto open = OpenBoxes();
  ASSERT_EQ(open.size(), 3u);
  for (QMessageBox* b : open) EXPECT_EQ(b->textFormat(), Qt::PlainText);
  std::multiset<std::string> captions;
  for (QMessageBox* b : open) captions.insert(b->windowTitle().toStdString());
  EXPECT_EQ(captions, (std::multiset<std::string>{"Error", "Ostrel", "Warning"}));
  for (QMessageBox* b : open) {
    if (b->windowTitle() == "Error") {
      EXPECT_EQ(b->text().toStdString(), hostile);
      EXPECT_EQ(b->icon(), QMessageBox::Critical);
    }
    if (b->windowTitle() == "Ostrel") {
      EXPECT_EQ(b->icon(), QMessageBox::NoIcon);
    }
  }
  // Once closed, the same text may show again.
  for (QMessageBox* b : open) b->close();
  ASSERT_TRUE(ServeUntil([&] { return boxes.OpenCount() == 0; }));
  boxes.Show(BoxKind::kError, hostile);
  EXPECT_EQ(boxes.OpenCount(), 1);
  for (QMessageBox* b : OpenBoxes()) b->close();
  ServeUntil([&] { return boxes.OpenCount() == 0; });
}

// A back-end that fails every way it can.
class BrokenServices final : public platform::ServiceControl {
 public:
  bool Install(const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error("no rights");
  }
  bool Remove(const std::string&) override { return false; }
  bool Start(const std::string&) override { throw std::runtime_error("no rights"); }
  bool Stop(const std::string&) override { return false; }
  platform::ServiceState Query(const std::string&) override {
    return platform::ServiceState::kNotInstalled;
  }
};

TEST(WinService, FailuresAreIgnoredAndTheCallsReachTheBackEnd) {
  BrokenServices broken;
  EXPECT_NO_THROW(manager::InstallWinService(broken, "Ostrel", "Ostrel", "/opt/o/bin/x"));
  EXPECT_NO_THROW(manager::StartWinService(broken, "Ostrel"));
  EXPECT_NO_THROW(manager::StopWinService(broken, "Ostrel"));
  EXPECT_NO_THROW(manager::RemoveWinService(broken, "Ostrel"));
  std::vector<std::string> log;
  FakeServices fake(&log);
  manager::InstallWinService(fake, "Ostrel", "Ostrel", "/opt/my folder/bin/OstrelService");
  manager::StopWinService(fake, "Ostrel");
  manager::StartWinService(fake, "Ostrel");
  manager::RemoveWinService(fake, "Ostrel");
  EXPECT_EQ(log, (std::vector<std::string>{"install Ostrel Ostrel /opt/my folder/bin/OstrelService",
                                           "stop Ostrel", "start Ostrel", "remove Ostrel"}));
}

}  // namespace
}  // namespace ostrel::test
