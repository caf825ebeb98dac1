// The help pages as the viewer reads them: every page of the help folder is
// reached from the index by following its links, and every link within the
// folder leads to a page that is there.
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/manager/manager_support.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

fs::path HelpFolder() {
  return fs::path(std::getenv("OSTREL_TEST_SOURCE_DIR")) / "manager" / "help";
}

std::set<std::string> Pages(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".htm" || ext == ".html") out.insert(e.path().filename().string());
  }
  return out;
}

// The links of one page, parsed by the viewer's own HTML reader.
std::vector<QString> Links(const fs::path& page) {
  std::ifstream in(page, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  QTextDocument doc;
  doc.setHtml(QString::fromStdString(text.str()));
  std::vector<QString> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto f = b.begin(); !f.atEnd(); ++f) {
      const QTextCharFormat format = f.fragment().charFormat();
      if (format.isAnchor() && !format.anchorHref().isEmpty()) out.push_back(format.anchorHref());
    }
  }
  return out;
}

TEST(HelpPages, EveryPageIsReachedFromTheIndexAndNoLinkIsBroken) {
  const fs::path folder = HelpFolder();
  const std::set<std::string> pages = Pages(folder);
  ASSERT_TRUE(pages.count("index.html"));
  std::set<std::string> reached = {"index.html"};
  std::deque<std::string> todo = {"index.html"};
  while (!todo.empty()) {
    const std::string page = todo.front();
    todo.pop_front();
    for (const QString& href : Links(folder / page)) {
      const QUrl url(href);
      if (!url.isRelative() || url.path().isEmpty()) continue;  // the web, or a place on the page
      const std::string target = url.path().toStdString();
      if (!pages.count(target)) {
        ADD_FAILURE() << page << " links to " << target << ", which is not in the help folder";
        continue;
      }
      if (reached.insert(target).second) todo.push_back(target);
    }
  }
  EXPECT_EQ(reached, pages) << "pages the index does not lead to are never seen";
}

}  // namespace
}  // namespace ostrel::test
