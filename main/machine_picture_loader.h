// Machine pictures as the windows draw them.
#pragma once
#include <QImage>
#include <QPixmap>

#include "main/bmp_image.h"

// A copy of the picture; a null image for an empty one.
QImage machine_picture_image(const BitmapImage& picture);
QPixmap machine_picture_pixmap(const BitmapImage& picture);
// The picture's pixel at (1, 1): the colour an icon treats as transparent.
QRgb machine_picture_transparent_colour(const BitmapImage& picture);
