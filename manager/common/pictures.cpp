/*
 * Draws the manager's pictures at run time with QPainter. Each public function makes its own
 * antialiased canvas, transparent except for the splash, and passes fixed rectangles to shared
 * helpers: DrawMark for the bird, DrawBell, DrawGear, and DrawSymbol, which ImageHotList and
 * ActionImage both use for symbols 0 to 4 so the two sizes match. Shapes are placed by fractions
 * of the rectangle they get, so one helper serves every size. Nothing is cached; each call paints
 * anew.
 */
#include "manager/common/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

namespace ostrel::manager::pictures {
namespace {

const QColor kNavy(0x00, 0x00, 0x80);
const QColor kTeal(0x1b, 0x7f, 0x8c);

// A new QPixmap's pixels are undefined, so it is filled transparent first; SplashPicture skips
// this because its gradient covers the whole canvas.
QPixmap Blank(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::transparent);
  return p;
}

// A bird in flight, the program's mark, inside the rectangle r.
void DrawMark(QPainter& g, const QRectF& r, const QColor& colour) {
  // Four quadratic curves make one closed outline: over the wings from the left tip at 5% of the
  // width to the body at the middle and on to the right tip at 95%, then back beneath through the
  // body's low point at 80% of the height. For r = (8, 14, 48, 34) the left tip lies at (10.4,
  // 29.3).
  QPainterPath path;
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  path.moveTo(x + 0.05 * w, y + 0.45 * h);
  path.quadTo(x + 0.30 * w, y + 0.10 * h, x + 0.50 * w, y + 0.55 * h);
  path.quadTo(x + 0.70 * w, y + 0.10 * h, x + 0.95 * w, y + 0.45 * h);
  path.quadTo(x + 0.70 * w, y + 0.35 * h, x + 0.50 * w, y + 0.80 * h);
  path.quadTo(x + 0.30 * w, y + 0.35 * h, x + 0.05 * w, y + 0.45 * h);
  g.setPen(Qt::NoPen);
  g.setBrush(colour);
  g.drawPath(path);
}

void DrawBell(QPainter& g, const QRectF& r, const QColor& colour) {
  QPainterPath bell;
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  bell.moveTo(x + 0.15 * w, y + 0.75 * h);
  bell.cubicTo(x + 0.25 * w, y + 0.6 * h, x + 0.2 * w, y + 0.1 * h, x + 0.5 * w, y + 0.1 * h);
  bell.cubicTo(x + 0.8 * w, y + 0.1 * h, x + 0.75 * w, y + 0.6 * h, x + 0.85 * w, y + 0.75 * h);
  bell.closeSubpath();
  g.setPen(QPen(colour.darker(150), 1));
  g.setBrush(colour);
  g.drawPath(bell);
  g.drawEllipse(QPointF(x + 0.5 * w, y + 0.83 * h), 0.09 * w, 0.09 * h);
}

void DrawGear(QPainter& g, const QRectF& r, const QColor& colour) {
  // Sixteen points 22.5 degrees apart alternate between the outer radius (even i) and the inner
  // one (odd i), giving eight teeth. Radii and hole follow the width only, so a tall or wide
  // rectangle still gives a round gear sized by its width; a 28-wide one gives 12.6, 8.96 and a
  // hole of 3.36.
  const QPointF c = r.center();
  const double outer = r.width() * 0.45, inner = r.width() * 0.32;
  QPainterPath path;
  for (int i = 0; i < 16; ++i) {
    const double a = i * M_PI / 8;
    const double rad = (i % 2 == 0) ? outer : inner;
    const QPointF p(c.x() + rad * std::cos(a), c.y() + rad * std::sin(a));
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  path.closeSubpath();
  g.setPen(QPen(colour.darker(150), 1));
  g.setBrush(colour);
  g.drawPath(path);
  g.setBrush(Qt::white);
  g.drawEllipse(c, r.width() * 0.12, r.width() * 0.12);
}

void DrawSymbol(QPainter& g, int index, const QRectF& r) {
  switch (index) {
    case 0: {  // start
      QPolygonF tri({QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.15),
                     QPointF(r.left() + r.width() * 0.85, r.center().y()),
                     QPointF(r.left() + r.width() * 0.25, r.bottom() - r.height() * 0.15)});
      g.setPen(QPen(QColor(0x1e, 0x7a, 0x1e), 1));
      g.setBrush(QColor(0x3c, 0xb3, 0x3c));
      g.drawPolygon(tri);
      break;
    }
    case 1:  // stop
      g.setPen(QPen(QColor(0x8b, 0x10, 0x10), 1));
      g.setBrush(QColor(0xd9, 0x3a, 0x3a));
      g.drawRoundedRect(
          r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2), 2, 2);
      break;
    case 2: {  // clear: an eraser
      // The eraser is drawn rotated about the rectangle's centre; restore keeps the rotation from
      // reaching anything painted later with the same painter. Its two parts split the width 60 to
      // 40.
      g.save();
      g.translate(r.center());
      g.rotate(-35);
      const double w = r.width() * 0.8, h = r.height() * 0.35;
      g.setPen(QPen(Qt::darkGray, 1));
      g.setBrush(QColor(0xf0, 0x90, 0xa0));
      g.drawRect(QRectF(-w / 2, -h / 2, w * 0.6, h));
      g.setBrush(QColor(0x60, 0x80, 0xd0));
      g.drawRect(QRectF(-w / 2 + w * 0.6, -h / 2, w * 0.4, h));
      g.restore();
      break;
    }
    case 3:
      DrawBell(g, r, QColor(0xf2, 0xb8, 0x22));
      break;
    case 4:
      DrawGear(g, r, QColor(0x70, 0x80, 0x90));
      break;
    default:
      break;
  }
}

}  // namespace

QPixmap ImageHotList(int index) {
  QPixmap p = Blank(32, 32);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  DrawSymbol(g, index, QRectF(2, 2, 28, 28));
  return p;
}

QPixmap ActionImage(int index) {
  QPixmap p = Blank(16, 16);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  // The checks run in order: 17 to 24, then 25, then 4 or lower (negative indices too, which
  // DrawSymbol leaves blank), then the switch, whose default draws the mark for 7 to 15 and for 26
  // upward.
  const QRectF r(1, 1, 14, 14);
  // Severity icons: one colour per severity, grey for anything else.
  static const std::array<QColor, 8> kSeverity = {
      QColor(0x80, 0x00, 0x00), QColor(0xc0, 0x00, 0x00), QColor(0xe0, 0x30, 0x00),
      QColor(0xff, 0x60, 0x00), QColor(0xf0, 0xc0, 0x00), QColor(0x30, 0x80, 0xd0),
      QColor(0x30, 0xa0, 0x40), QColor(0x90, 0x90, 0x90)};
  if (index >= 17 && index <= 24) {
    // Index 17 picks the first colour and 24 the last; 20 picks kSeverity[3]. Only 24 shows a dot
    // instead of "!".
    const QColor c = kSeverity[static_cast<std::size_t>(index - 17)];
    g.setPen(QPen(c.darker(140), 1));
    g.setBrush(c);
    g.drawEllipse(r.adjusted(1, 1, -1, -1));
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setPixelSize(9);
    f.setBold(true);
    g.setFont(f);
    g.drawText(r, Qt::AlignCenter, index == 24 ? QStringLiteral("·") : QStringLiteral("!"));
    return p;
  }
  if (index == 25) {  // new version: a down arrow
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0x20, 0x90, 0x30));
    g.drawPolygon(QPolygonF({QPointF(5, 1), QPointF(11, 1), QPointF(11, 7), QPointF(14, 7),
                             QPointF(8, 14), QPointF(2, 7), QPointF(5, 7)}));
    return p;
  }
  if (index <= 4) {
    DrawSymbol(g, index, r);
    return p;
  }
  switch (index) {
    case 5:
    case 6:  // clear one list
      DrawSymbol(g, 2, r);
      break;
    case 16: {  // export: a page with a corner
      g.setPen(QPen(Qt::darkGray, 1));
      g.setBrush(Qt::white);
      g.drawRect(QRectF(3, 1, 10, 14));
      g.setPen(QPen(kTeal, 1.5));
      g.drawLine(QPointF(5, 5), QPointF(11, 5));
      g.drawLine(QPointF(5, 8), QPointF(11, 8));
      g.drawLine(QPointF(5, 11), QPointF(9, 11));
      break;
    }
    default:
      DrawMark(g, r, kTeal);
      break;
  }
  return p;
}

QPixmap ClosingFrame(int frame) {
  QPixmap p = Blank(48, 48);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  const QPointF c(24, 24);
  // Eight dots, 16 pixels from the centre and 45 degrees apart, spoke 0 at the top and the rest
  // clockwise on screen. Spoke frame - 1 is opaque and each spoke behind it has 28 less alpha: in
  // frame 3, spoke 2 has 255, spoke 1 227 and spoke 3, the oldest, 59.
  for (int i = 0; i < 8; ++i) {
    const double a = (i * 45 - 90) * M_PI / 180;
    const int age = ((frame - 1) - i + 8) % 8;  // 0: the lit spoke
    QColor col = kNavy;
    col.setAlpha(255 - age * 28);
    g.setPen(Qt::NoPen);
    g.setBrush(col);
    g.drawEllipse(QPointF(c.x() + 16 * std::cos(a), c.y() + 16 * std::sin(a)), 4.5, 4.5);
  }
  return p;
}

QPixmap AnimationFrame(int frame) {
  QPixmap p = Blank(32, 32);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  // The mark flies across once and settles in the middle.
  const double t = std::min(1.0, frame / double(kAnimationFrames - 1));
  const double x = -20 + t * 26;
  const double y = 10 - 6 * std::sin(t * M_PI * 3) * (1 - t);
  DrawMark(g, QRectF(x, y, 26, 18), kTeal);
  return p;
}

QPixmap SplashPicture(const QString& version) {
  QPixmap p(473, 337);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 337);
  sky.setColorAt(0, QColor(0x0b, 0x2a, 0x4a));
  sky.setColorAt(1, QColor(0x1b, 0x7f, 0x8c));
  g.fillRect(p.rect(), sky);
  // The 170-wide mark at x 150 sits about centred on the 473-wide picture; the version box ends 10
  // pixels short of the right edge.
  DrawMark(g, QRectF(150, 40, 170, 110), Qt::white);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setPixelSize(44);
  f.setBold(true);
  g.setFont(f);
  g.drawText(QRectF(0, 160, 473, 60), Qt::AlignCenter, QStringLiteral("Ostrel"));
  f.setPixelSize(15);
  f.setBold(false);
  g.setFont(f);
  g.drawText(QRectF(0, 220, 473, 24), Qt::AlignCenter,
             QStringLiteral("Syslog collector and alarm manager"));
  g.drawText(QRectF(0, 290, 463, 24), Qt::AlignRight | Qt::AlignVCenter,
             QStringLiteral("Version ") + version);
  return p;
}

QPixmap HeaderPicture() {
  QPixmap p = Blank(400, 34);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  DrawMark(g, QRectF(6, 4, 40, 26), Qt::white);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setPixelSize(18);
  f.setBold(true);
  g.setFont(f);
  g.drawText(QRectF(54, 0, 340, 34), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Varnek Ostrel - syslog alarms"));
  return p;
}

QIcon AppIcon() {
  QPixmap p = Blank(64, 64);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(Qt::NoPen);
  g.setBrush(kTeal);
  g.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  DrawMark(g, QRectF(8, 14, 48, 34), Qt::white);
  return QIcon(p);
}

}  // namespace ostrel::manager::pictures
