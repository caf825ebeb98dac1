// The main window's first size, as a table.
#include "manager/windows/window_geometry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::manager
