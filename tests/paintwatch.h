// SPDX-License-Identifier: MIT
#pragma once

#include <QEvent>
#include <QWidget>

// Whether a widget has been painted yet: the tray icon waits for its window's first paint.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget* widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }

    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        painted = painted || event->type() == QEvent::Paint;
        return false;
    }
};
