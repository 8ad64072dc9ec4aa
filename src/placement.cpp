// SPDX-License-Identifier: MIT
#include "placement.h"

#include <QEvent>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Clamps [start, start + length) into [low, high); an interval longer than that keeps its start.
int placedAlong(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length));
}

// Waits for the first exposure of a window, by which time a reparenting window manager has put
// its frame around it, so the frame's size is known.
class FirstExposure final : public QObject {
public:
    explicit FirstExposure(QWidget* window)
        : QObject(window)
        , window_(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The native window exists from the widget's first show on.
        if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle())
            window_->windowHandle()->installEventFilter(this);
        if (watched == window_->windowHandle() && event->type() == QEvent::Expose
            && window_->windowHandle()->isExposed()) {
            place();
            window_->removeEventFilter(this);
            window_->windowHandle()->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    void place() const
    {
        const QScreen* screen = window_->screen();
        if (!screen)
            return;
        const QRect frame = window_->frameGeometry();
        // Qt rounds the frame, scaled to its own pixels, either way, and a compositor may draw
        // a border it does not tell X of (labwc under XWayland), so that Qt takes the window
        // alone for its frame: a pixel more on each side keeps the whole of it on the screen
        // wherever it is placed against an edge.
        constexpr int pad = 1;
        const QPoint target
            = placedWithin(frame.adjusted(-pad, -pad, pad, pad), screen->availableGeometry())
            + QPoint(pad, pad);
        if (target != frame.topLeft())
            window_->move(target);
    }

    QWidget* window_;
};

} // namespace

QPoint placedWithin(const QRect& frame, const QRect& area)
{
    return { placedAlong(frame.left(), frame.width(), area.left(), area.left() + area.width()),
        placedAlong(frame.top(), frame.height(), area.top(), area.top() + area.height()) };
}

void keepOnScreen(QWidget* window) { new FirstExposure(window); }
