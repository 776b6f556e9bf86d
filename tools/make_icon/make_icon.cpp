// make_icon: the desktop icon, a square PNG of the first shipped machine's
// online placeholder picture, its background made transparent as on the board.
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/bmp_image.h"
#include "main/machine_pictures.h"

// Clears the background of the first shipped picture, scales it with its proportions kept and
// centres it on a transparent square. Bad arguments end with 2, a failed write with 1.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icon FILE.png SIZE\n");
    return 2;
  }
  int size = std::atoi(argv[2]);
  std::vector<PictureKey> keys = shipped_picture_keys();
  if (size < 16 || size > 1024 || keys.empty()) {
    std::fprintf(stderr, "make_icon: a size of 16 to 1024 pixels\n");
    return 2;
  }
  BitmapImage picture = make_placeholder_picture(keys.front().type, keys.front().ports, true);
  QImage drawn(picture.width, picture.height, QImage::Format_ARGB32);
  // The pixel at (1, 1) sets the background colour; equal pixels inside the drawing are cleared
  // too.
  const uint32_t transparent = picture.pixel(1, 1);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      uint32_t p = picture.pixel(x, y);
      drawn.setPixel(x, y, p == transparent ? 0u : p);
    }
  // Fast scaling blends no pixels, so no mixed background colour appears at the edges.
  QImage scaled = drawn.scaled(size, size, Qt::KeepAspectRatio, Qt::FastTransformation);
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(0u);
  // A 2:1 picture at size 64 becomes 64 x 32, with left 0 and top 16.
  int left = (size - scaled.width()) / 2;
  int top = (size - scaled.height()) / 2;
  for (int y = 0; y < scaled.height(); ++y)
    for (int x = 0; x < scaled.width(); ++x) icon.setPixel(left + x, top + y, scaled.pixel(x, y));
  if (!icon.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
