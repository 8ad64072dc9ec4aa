// SPDX-License-Identifier: MIT
#pragma once

class QPoint;
class QRect;
class QWidget;

// Where a window's frame goes so that all of it lies inside area: where it is, if it fits;
// otherwise moved the least distance that makes it fit. A frame larger than area keeps its top
// left corner, title bar included, inside it.
[[nodiscard]] QPoint placedWithin(const QRect& frame, const QRect& area);

// Once window first appears, with the window manager's frame known, moves it as placedWithin
// says within the available area of its screen (the screen less panels and docks). It is never
// resized, and never moved again.
void keepOnScreen(QWidget* window);
