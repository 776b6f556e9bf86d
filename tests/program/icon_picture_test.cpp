// The board's icons: transparent around the machine, the machine itself drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "main/machine_display_icon.h"
#include "main/machine_pictures.h"

namespace {
// The icon drawn over a red ground, as the board would show it.
QImage drawn_over_red(const BitmapImage& picture) {
  QPixmap icon = icon_pixmap(picture);
  QImage out(picture.width, picture.height, QImage::Format_RGB32);
  out.fill(qRgb(255, 0, 0));
  QPainter painter(&out);
  painter.drawPixmap(0, 0, icon);
  return out;
}
}  // namespace

TEST(IconPicture, ColourAtOneOneIsTransparentAndTheRestIsDrawn) {
  for (bool online : {true, false}) {
    BitmapImage picture = make_placeholder_picture(2, 10, online);
    QImage shown = drawn_over_red(picture);
    EXPECT_EQ(shown.pixel(1, 1), qRgb(255, 0, 0)) << online;
    const int x = picture.width / 2, y = picture.height - 8;  // inside the body
    EXPECT_EQ(shown.pixel(x, y), picture.pixel(x, y) | 0xFF000000u) << online;
    // The label's ink shows too: some pixel of the top rows differs from the body.
    bool ink_seen = false;
    for (int px = 10; px < picture.width - 10 && !ink_seen; ++px)
      for (int py = 8; py < 30 && !ink_seen; ++py)
        ink_seen = shown.pixel(px, py) != qRgb(255, 0, 0) && picture.pixel(px, py) != picture.pixel(x, 5);
    EXPECT_TRUE(ink_seen) << online;
  }
}

TEST(IconPicture, EmptyPictureGivesNoPixmap) { EXPECT_TRUE(icon_pixmap(BitmapImage()).isNull()); }
