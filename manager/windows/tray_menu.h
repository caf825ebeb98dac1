// TTrayMenu: the owner-drawn tray menu TntPopupMenuWin.
//
// Each item (separators aside) is drawn alike: the item's rectangle with its
// left edge moved to x = 25 is filled in the highlight colour when the item
// is selected, else in the menu colour, and the item's fixed text is drawn
// into it in one line, vertically centred, unclipped, in the menu's font.
// The item handlers TrayShowDrawItem, TrayHideDrawItem, TrayHelpDrawItem,
// VarnekHomePageDrawItem, QuestionsAnswersPageDrawItem, TrayAboutDrawItem and
// TrayExitDrawItem are this one routine (TrayItemDrawItem, called by the
// menu's style for every item); TrayExitMeasureItem gives the Close item its
// size. Separators are drawn as usual. The item named "TrayExit" measures 150 x 20;
// the others keep their usual size. After the items, DrawTrayBanner paints
// the navy strip (0, 0)-(20, 170) into the 25-pixel margin with the maker's
// web site written upwards in white; the menu is never shorter than the
// strip. The menu has no frame margins, so item and banner coordinates are
// the menu's own.
#pragma once

#include <QMenu>
#include <QString>
#include <memory>

class QPainter;
class QProxyStyle;
class QStyleOptionMenuItem;

namespace ostrel::manager {

inline constexpr int kTrayItemLeft = 25;
inline constexpr int kTrayExitWidth = 150;
inline constexpr int kTrayExitHeight = 20;
inline constexpr int kTrayBannerWidth = 20;
inline constexpr int kTrayBannerHeight = 170;

// One tray item as set out above.
void TrayItemDrawItem(QPainter& canvas, const QStyleOptionMenuItem& item);
// The size of the Close item.
QSize TrayExitMeasureItem();

// Paints the banner onto a canvas whose origin is the menu's top left.
void DrawTrayBanner(QPainter& canvas, const QString& site);

class TTrayMenu final : public QMenu {
  Q_OBJECT
 public:
  explicit TTrayMenu(QString banner_text, QWidget* parent = nullptr);
  ~TTrayMenu() override;

  // An item with its fixed text and object name.
  QAction* AddItem(const QString& name, const QString& text);
  // A separator with its object name.
  QAction* AddSeparator(const QString& name);
  const QString& BannerText() const { return banner_text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString banner_text_;
  std::unique_ptr<QProxyStyle> style_;
};

}  // namespace ostrel::manager
