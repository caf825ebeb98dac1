/*
 * Draws the tray menu through a proxy style set on the menu: item painting goes to
 * TrayItemDrawItem, the exit item's size comes from TrayExitMeasureItem, and frame margins are
 * zeroed. paintEvent then paints the banner after the items. The menu owns the style and detaches
 * it in its destructor.
 */
#include "manager/windows/tray_menu.h"

#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace ostrel::manager {
namespace {

const char kExitItem[] = "TrayExit";

class TrayMenuStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // The cast gives null for options that are not menu-item options, so those, other elements and
    // separators fall back to the base style.
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || item == nullptr ||
        item->menuItemType == QStyleOptionMenuItem::Separator) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    TrayItemDrawItem(*painter, *item);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    const QSize usual = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type != CT_MenuItem || widget == nullptr) return usual;
    const auto* menu = qobject_cast<const QMenu*>(widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (menu == nullptr || item == nullptr) return usual;
    // The style option carries no object name, so the Close item is recognised by comparing its
    // text with the text of the action named kExitItem.
    const QAction* exit = menu->findChild<QAction*>(QString::fromLatin1(kExitItem));
    if (exit != nullptr && item->text == exit->text() &&
        item->menuItemType != QStyleOptionMenuItem::Separator) {
      return TrayExitMeasureItem();
    }
    return usual;
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    // Zero panel width and margins make item rectangles use the menu's own coordinates, which the
    // fixed left edge and banner position rely on.
    switch (metric) {
      case PM_MenuPanelWidth:
      case PM_MenuHMargin:
      case PM_MenuVMargin:
      case PM_MenuDesktopFrameWidth:
        return 0;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
};

}  // namespace

void TrayItemDrawItem(QPainter& canvas, const QStyleOptionMenuItem& item) {
  const bool selected = (item.state & QStyle::State_Selected) != 0;
  QRect r = item.rect;
  // Starting at kTrayItemLeft (25) leaves the 20-pixel banner strip plus a 5-pixel gap untouched
  // by item fills.
  r.setLeft(kTrayItemLeft);
  canvas.save();
  canvas.fillRect(r, item.palette.brush(selected ? QPalette::Highlight : QPalette::Window));
  canvas.setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
  canvas.setFont(item.font);
  // The fixed text only: no mnemonic marks, no shortcut column.
  QString text = item.text.section(QLatin1Char('\t'), 0, 0);
  // For example "E&xit\tAlt+X" is drawn as "Exit".
  text.remove(QLatin1Char('&'));
  canvas.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                  text);
  canvas.restore();
}

QSize TrayExitMeasureItem() { return {kTrayExitWidth, kTrayExitHeight}; }

void DrawTrayBanner(QPainter& canvas, const QString& site) {
  canvas.save();
  canvas.fillRect(QRect(0, 0, kTrayBannerWidth, kTrayBannerHeight), QColor(0, 0, 128));
  QFont font(QStringLiteral("Tahoma"));
  font.setBold(true);
  // The turned copy is two pixels taller than the 7-point font (9 pixels on
  // a 96-dpi screen).
  font.setPixelSize(9 + 2);
  canvas.setFont(font);
  canvas.setPen(Qt::white);
  // After rotate(-90) the local x axis points up the screen and the local y axis points right, so
  // the glyph tops sit on x = 2 and the text runs upwards from y = 155.
  canvas.translate(2, 155);
  canvas.rotate(-90);  // the text runs upwards from (2, 155)
  const QFontMetrics metrics(font);
  canvas.drawText(QPoint(0, metrics.ascent()), site);
  canvas.restore();
}

TTrayMenu::TTrayMenu(QString banner_text, QWidget* parent)
    : QMenu(parent),
      banner_text_(std::move(banner_text)),
      style_(std::make_unique<TrayMenuStyle>()) {
  setStyle(style_.get());
  // Never shorter than the banner, whatever the style's item heights.
  setMinimumHeight(kTrayBannerHeight);
}

// The style_ member is destroyed after this body, so the menu is switched back to the default
// style first and never refers to a freed style.
TTrayMenu::~TTrayMenu() { setStyle(nullptr); }

QAction* TTrayMenu::AddItem(const QString& name, const QString& text) {
  QAction* a = addAction(text);
  a->setObjectName(name);
  return a;
}

QAction* TTrayMenu::AddSeparator(const QString& name) {
  QAction* a = addSeparator();
  a->setObjectName(name);
  return a;
}

void TTrayMenu::paintEvent(QPaintEvent* event) {
  QMenu::paintEvent(event);
  QPainter canvas(this);
  DrawTrayBanner(canvas, banner_text_);
}

}  // namespace ostrel::manager
