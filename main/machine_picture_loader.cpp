// Turns decoded machine pictures into Qt images.
#include "main/machine_picture_loader.h"

#include <cstring>

// Copies a decoded picture into a QImage, or gives a null one when its pixel count does not fit
// its sides, and picks the colour its icon shows as transparent.
QImage machine_picture_image(const BitmapImage& picture) {
  if (picture.empty() || picture.pixels.size() != size_t(picture.width) * size_t(picture.height)) return QImage();
  QImage image(picture.width, picture.height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(image.scanLine(y), picture.pixels.data() + size_t(y) * size_t(picture.width),
                size_t(picture.width) * sizeof(uint32_t));
  return image;
}

QPixmap machine_picture_pixmap(const BitmapImage& picture) { return QPixmap::fromImage(machine_picture_image(picture)); }

QRgb machine_picture_transparent_colour(const BitmapImage& picture) {
  // Below 2x2 there is no pixel (1, 1), so (0, 0) stands in, or white when empty.
  if (picture.width < 2 || picture.height < 2) return picture.empty() ? qRgb(255, 255, 255) : picture.pixel(0, 0);
  return picture.pixel(1, 1);
}
