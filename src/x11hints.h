// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

// Makes the next map of a hidden top-level window a normal one, not iconic. Qt marks WM_HINTS
// "start iconic" when it minimises a window and leaves the mark there once the window manager
// restores it, so a window minimised once, then hidden, would come back minimised. Does nothing
// off X11.
void startNormal(QWidget* window);
