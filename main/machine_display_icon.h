// One icon of the main window's board: a machine picture (online or offline)
// with its label. Inline, so the machine window can relabel it after a
// nickname change without linking the main window.
#pragma once
#include <QBitmap>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <cstdint>

#include "common/machine_info.h"
#include "main/bmp_image.h"
#include "main/machine_picture_loader.h"

// A picture as the board shows it: transparent where it has the colour of its pixel (1, 1).
inline QPixmap icon_pixmap(const BitmapImage& picture) {
  QImage image = machine_picture_image(picture);
  if (image.isNull()) return QPixmap();
  image = image.convertToFormat(QImage::Format_ARGB32);
  QPixmap pixmap = QPixmap::fromImage(image);
  if (picture.width > 1 && picture.height > 1) {
    QRgb transparent = machine_picture_transparent_colour(picture);
    pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent, Qt::MaskInColor)));
  }
  return pixmap;
}

struct MACHINE_DISPLAY_ICON {
  uint8_t online = 0;
  uint8_t pictures_set = 0;
  const BitmapImage* online_picture = nullptr;   // not owned: the picture store's
  const BitmapImage* offline_picture = nullptr;
  QLabel* image = nullptr;
  QLabel* label = nullptr;
  int32_t machine_index = 0;
  QPixmap online_pixmap;
  QPixmap offline_pixmap;

  MACHINE_DISPLAY_ICON(QLabel* icon_image, QLabel* icon_label) : image(icon_image), label(icon_label) {}

  void set_pictures(const BitmapImage* on, const BitmapImage* off) {
    online_picture = on;
    offline_picture = off;
    online_pixmap = on ? icon_pixmap(*on) : QPixmap();
    offline_pixmap = off ? icon_pixmap(*off) : QPixmap();
    pictures_set = 1;
  }

  void set_position(int x, int y) {
    if (image) image->move(x, y);
  }

  void set_label(const MACHINE_INFO& record) {
    if (!label) return;
    std::string name = record.nickName();
    if (name.empty()) name = record.modelName();
    label->setText(QString::fromLatin1(name.data(), qsizetype(name.size())));
    int picture_height = online_picture ? online_picture->height : 0;
    label->adjustSize();
    label->setVisible(true);
    label->setEnabled(true);
    int left = image ? image->x() : 0;
    int width = image ? image->width() : 0;
    if (label->width() < width) left += (width - label->width()) / 2;
    label->move(left, (image ? image->y() : 0) + picture_height);
  }

  void show() {
    show_off(0);
    if (image) {
      image->setVisible(true);
      image->setEnabled(true);
    }
  }

  void show_on(int32_t index) {
    if (pictures_set && image) {
      image->setPixmap(online_pixmap);
      image->resize(online_pixmap.size());
    }
    machine_index = index;
    online = 1;
  }

  void show_off(int32_t index) {
    if (pictures_set && image) {
      image->setPixmap(offline_pixmap);
      image->resize(offline_pixmap.size());
    }
    machine_index = index;
    online = 0;
  }
};
