// SPDX-License-Identifier: MIT
#pragma once

class QPoint;
class QRect;
class QWidget;

// Where a window's frame goes so that all of it lies inside area: where it is, if it fits;
// otherwise moved the least distance that makes it fit. A frame larger than area keeps its top
// left corner, title bar included, inside it.
[[nodiscard]] QPoint placedWithin(const QRect& frame, const QRect& area);

// Moves window as placedWithin says within the available area of its screen (the screen less
// panels and docks), if it is shown. It is never resized, and a window wholly inside is never
// moved.
void fitOnScreen(QWidget* window);

// Fits window onto its screen each time it comes onto the screen: when it first appears, with
// the window manager's frame known, and again whenever it is mapped anew (shown again,
// restored, its desktop come back); and, while it is shown, whenever its screen's geometry or
// available area changes.
void keepOnScreen(QWidget* window);
