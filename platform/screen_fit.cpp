/*
 * Fits a window's rectangle into the usable area of a screen. The widget's geometry picks the
 * screen, that screen's area bounds the rectangle, and the widget is then changed where the result
 * differs. The calculation itself needs no widget or screen.
 */
#include "platform/screen_fit.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// The size is cut first, as the furthest allowed position depends on it. In an area of 1920x1040
// at 0,0, an 800x600 window at 1800,100 moves to 1120,100.
QRect fit_rect_to_area(const QRect& window, const QRect& area) {
  if (area.isEmpty()) return window;
  const int width = std::max(1, std::min(window.width(), area.width()));
  const int height = std::max(1, std::min(window.height(), area.height()));
  const int left = std::max(area.left(), std::min(window.left(), area.left() + area.width() - width));
  const int top = std::max(area.top(), std::min(window.top(), area.top() + area.height() - height));
  return QRect(left, top, width, height);
}

QRect available_screen_area(const QRect& window) {
  QScreen* screen = window.isEmpty() ? nullptr : QGuiApplication::screenAt(window.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

void keep_window_on_screen(QWidget* window) {
  if (!window) return;
  const QRect fitted = fit_rect_to_area(window->geometry(), available_screen_area(window->geometry()));
  if (fitted.topLeft() != window->pos()) window->move(fitted.topLeft());
  if (fitted.size() != window->size()) window->resize(fitted.size());
}
