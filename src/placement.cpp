// SPDX-License-Identifier: MIT
#include "placement.h"

#include "x11.h"

#include <QEvent>
#include <QPointer>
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

// Watches a window come onto the screen. By the time an exposure follows a map, a reparenting
// window manager has put its frame around the window, so the frame's size is known; later
// exposures of a window already on the screen (repaints) move nothing.
class OnScreen final : public QObject {
public:
    explicit OnScreen(QWidget* window)
        : QObject(window)
        , window_(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The native window exists from the widget's first show on, and is made anew if the
        // widget's is ever destroyed.
        if (watched == window_ && event->type() == QEvent::Show
            && handle_ != window_->windowHandle())
            watch(window_->windowHandle());
        if (watched == window_ && event->type() == QEvent::Hide)
            exposed_ = false;
        if (handle_ && watched == handle_ && event->type() == QEvent::Expose) {
            // A window unmapped (hidden, minimised, on another desktop) is exposed no more.
            const bool now = handle_->isExposed();
            if (now && !exposed_)
                fitOnScreen(window_);
            exposed_ = now;
        }
        return false;
    }

private:
    void watch(QWindow* handle)
    {
        if (!handle)
            return;
        handle_ = handle;
        exposed_ = false;
        handle->installEventFilter(this);
        connect(handle, &QWindow::screenChanged, this, &OnScreen::follow);
        follow(handle->screen());
    }

    // A screen resized, or a panel come or gone, may leave the window partly off it.
    void follow(QScreen* screen)
    {
        disconnect(screen_);
        disconnect(available_);
        if (!screen)
            return;
        screen_ = connect(screen, &QScreen::geometryChanged, this, &OnScreen::screenChanged);
        available_
            = connect(screen, &QScreen::availableGeometryChanged, this, &OnScreen::screenChanged);
        if (exposed_)
            fitOnScreen(window_);
    }

    void screenChanged() const
    {
        if (exposed_)
            fitOnScreen(window_);
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    QMetaObject::Connection screen_;
    QMetaObject::Connection available_;
    bool exposed_ = false;
};

} // namespace

QPoint placedWithin(const QRect& frame, const QRect& area)
{
    return { placedAlong(frame.left(), frame.width(), area.left(), area.left() + area.width()),
        placedAlong(frame.top(), frame.height(), area.top(), area.top() + area.height()) };
}

void fitOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen || !window->isVisible())
        return;
    QRect frame = window->frameGeometry();
    // Qt may not have heard of the frame yet when a window mapped anew is first exposed; the
    // window manager may have told X of it already.
    if (frame == window->geometry() && window->devicePixelRatioF() == 1.0)
        if (const auto extents = frameExtents(window))
            frame = window->geometry().marginsAdded(*extents);
    const QRect area = screen->availableGeometry();
    if (area.contains(frame))
        return;
    // Qt rounds the frame, scaled to its own pixels, either way, and a compositor may draw
    // a border it does not tell X of (labwc under XWayland), so that Qt takes the window
    // alone for its frame: there, a pixel more on each side, where the screen has room for
    // it, keeps the whole of it on the screen wherever it is placed against an edge.
    const bool unsure = window->devicePixelRatioF() != 1.0 || frame == window->geometry();
    const int pad = unsure ? 1 : 0;
    const QPoint padded
        = placedWithin(frame.adjusted(-pad, -pad, pad, pad), area) + QPoint(pad, pad);
    // Never at the cost of a frame that fits without it.
    const QPoint fitted = placedWithin(QRect(padded, frame.size()), area);
    const QPoint target { frame.width() <= area.width() ? fitted.x() : padded.x(),
        frame.height() <= area.height() ? fitted.y() : padded.y() };
    if (target != frame.topLeft())
        window->move(target);
}

void keepOnScreen(QWidget* window) { new OnScreen(window); }
