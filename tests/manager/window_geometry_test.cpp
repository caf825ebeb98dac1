// The main window's first size and its place on the screen.
#include "manager/windows/window_geometry.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "manager/lists/message_lists.h"
#include "tests/manager/window_fixture.h"

namespace ostrel::manager {
namespace {

struct SizeCase {
  bool ini_missing;
  QSize screen, available, stored;
  QSize want;
  bool maximised;
};

TEST(InitialWindowSize, FollowsTheScreenWithoutAFileAndTheStoredSizeWithOne) {
  const QSize min(640, 400);
  const SizeCase cases[] = {
      // No SysInit.ini: a width of exactly 1024 passes on to the height test.
      {true, {1024, 768}, {1024, 768}, {0, 0}, {900, 680}, false},
      {true, {800, 600}, {800, 600}, {0, 0}, {800, 572}, true},
      {true, {1280, 1024}, {1280, 1024}, {0, 0}, {1024, 768}, false},
      {true, {1023, 2000}, {1023, 2000}, {1200, 900}, {800, 572}, true},
      // Stored sizes.
      {false, {1920, 1080}, {1920, 1040}, {1100, 700}, {1100, 700}, false},
      {false, {1920, 1080}, {1920, 1040}, {640, 400}, {640, 400}, false},
      // 0 or below the window's minimum: the screen's default instead.
      {false, {1920, 1080}, {1920, 1040}, {0, 0}, {1024, 768}, false},
      {false, {1920, 1080}, {1920, 1040}, {1100, 0}, {1024, 768}, false},
      {false, {1280, 1000}, {1280, 960}, {639, 700}, {900, 680}, false},
      {false, {1280, 1024}, {1280, 1000}, {-5, -5}, {1024, 768}, false},
      // Never larger than the screen's free area.
      {false, {1280, 1024}, {1280, 1000}, {3000, 2000}, {1280, 1000}, false},
  };
  for (const auto& c : cases) {
    const InitialSize r = InitialWindowSize(c.ini_missing, c.screen, c.available, c.stored, min);
    EXPECT_EQ(r.size, c.want) << c.screen.width() << "x" << c.screen.height() << " stored "
                              << c.stored.width() << "x" << c.stored.height();
    EXPECT_EQ(r.maximised, c.maximised);
  }
}

QRect FreeArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Wherever the window was, it ends centred and wholly on the free area; one
// larger than the area keeps its top-left corner (and title bar) on it.
TEST(CentreOnScreen, BringsAWindowFromAnywhereOntoTheScreen) {
  const QRect area = FreeArea();
  ASSERT_FALSE(area.isEmpty());
  struct Case {
    QPoint from;
    QSize size;
  };
  const Case cases[] = {
      {{-5000, -5000}, {300, 200}},
      {{area.right() + 4000, area.bottom() + 4000}, {300, 200}},
      {{area.left(), area.top()}, area.size()},
      {{-300, area.bottom() + 10}, {area.width() + 400, area.height() + 300}},
      {{area.right() + 1, area.top() - 800}, {area.width() + 1, 100}},
  };
  for (const Case& c : cases) {
    QWidget window;
    window.resize(c.size);
    window.move(c.from);
    CentreOnScreen(window);
    const QRect frame = window.frameGeometry();
    SCOPED_TRACE(testing::Message() << "from " << c.from.x() << "," << c.from.y() << " size "
                                    << c.size.width() << "x" << c.size.height());
    EXPECT_TRUE(area.contains(frame.topLeft())) << frame.x() << "," << frame.y();
    if (c.size.width() <= area.width()) {
      EXPECT_LE(frame.right(), area.right());
      EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    } else {
      EXPECT_EQ(frame.left(), area.left());
    }
    if (c.size.height() <= area.height()) {
      EXPECT_LE(frame.bottom(), area.bottom());
      EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
    } else {
      EXPECT_EQ(frame.top(), area.top());
    }
  }
}

// The main window's first geometry: a stored size beyond the screen is cut
// to the free area, and the window sits wholly on it.
TEST(MainWindowGeometry, AStoredSizeBeyondTheScreenStillOpensWhollyOnIt) {
  const QRect area = FreeArea();
  for (const char* stored :
       {"WindowWidth=5000\r\nWindowHeight=4000\r\n", "WindowWidth=700\r\nWindowHeight=500\r\n"}) {
    test::WindowSetup setup = test::NotListening();
    setup.system_lines = stored;
    test::WindowUnderTest w(setup);
    ASSERT_TRUE(w.started);
    const QRect frame = w.form().frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << stored << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1) << stored;
  }
}

}  // namespace
}  // namespace ostrel::manager
