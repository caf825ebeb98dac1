// The manager's pictures, drawn at run time (no image files to ship or lose).
//
// Tool-bar images 0 to 4 (32 x 32, the ImageHotList): Start, Stop, Clear,
// Alarm, General.
// Action images 0 to 25 (16 x 16): menu icons; 17 to 24 the severity icons
// Emergency .. Informational and "other"; 25 the new-version icon.
// Closing frames 1 to 8 (48 x 48); animation frames 0 to 29 (32 x 32).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace ostrel::manager::pictures {

inline constexpr int kActionImages = 26;
inline constexpr int kAnimationFrames = 30;

QPixmap ImageHotList(int index);
QPixmap ActionImage(int index);
QPixmap ClosingFrame(int frame);
QPixmap AnimationFrame(int frame);
QPixmap SplashPicture(const QString& version);
QPixmap HeaderPicture();
QIcon AppIcon();

}  // namespace ostrel::manager::pictures
