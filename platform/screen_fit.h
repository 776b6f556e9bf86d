// Keeping a window inside the part of its screen that windows may use, so a
// place saved on a bigger screen or a layout wider than this one never puts
// the window (and its close box) out of reach.
#pragma once
#include <QRect>

class QWidget;

// window moved and cut so that the whole of it lies inside area.
QRect fit_rect_to_area(const QRect& window, const QRect& area);

// The available area of the screen a window at this place opens on: the
// screen under its centre, else the primary one (also for an empty place).
// Empty when there is no screen at all.
QRect available_screen_area(const QRect& window = QRect());

// Moves and cuts window into the available area of its screen.
void keep_window_on_screen(QWidget* window);
