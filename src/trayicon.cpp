// SPDX-License-Identifier: MIT
#include "trayicon.h"

#include "mainicon.h"
#include "traywatch.h"
#include "usagestate.h"
#include "x11.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace {

// Runs a function once a window has first been painted and that paint has gone to the screen,
// or at the event loop's first turn if the window is not shown by then. A window shown but
// never painted (one a compositor keeps off the screen) has it run after a while all the same.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QWidget* window, QObject* context, std::function<void()> then)
        : QObject(context)
        , window_(window)
        , then_(std::move(then))
    {
        using namespace std::chrono_literals;
        window->installEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            if (!window_->isVisible())
                run();
        });
        QTimer::singleShot(2s, this, &AfterFirstPaint::run);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The paint reaches the screen as this event's handling ends.
        if (watched == window_ && event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, &AfterFirstPaint::run);
        return false;
    }

private:
    void run()
    {
        if (done_)
            return;
        done_ = true;
        window_->removeEventFilter(this);
        then_();
        deleteLater();
    }

    QWidget* window_;
    std::function<void()> then_;
    bool done_ = false;
};

} // namespace

TrayIcon::TrayIcon(const QIcon& image, QWidget* window)
    : QObject(window)
    , image_(image)
    , staleImage_(ThemedStaleIcon(QGuiApplication::desktopFileName()))
    , menu_(new QMenu(window))
{
    // Some trays deliver no clicks at all, only this menu, so it can ask for the window too.
    show_ = menu_->addAction(tr("Show"), this, &TrayIcon::showRequested);
    menu_->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    // Looked for once the window is on screen: setting up the watch waits on Qt's bus thread,
    // and its answers, the icon, its theme and its registration on the bus would all hold up
    // the window's first paint.
    new AfterFirstPaint(window, this, [this] {
        watch_ = new TrayWatch(this);
        connect(watch_, &TrayWatch::appeared, this, &TrayIcon::createIcon);
        connect(watch_, &TrayWatch::itemMissed, this, &TrayIcon::registerAgain);
        if (watch_->available())
            createIcon();
    });
}

bool TrayIcon::hasTray() const
{
    if (!icon_)
        return false;
    // Qt's XEmbed icon is a top-level widget of this name, shown once a tray is there; it is in
    // the tray only once the tray has taken its window in. A tray that has the selection but
    // never does so (stopped, or hung) shows nothing.
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* window) {
            return window->objectName() == QLatin1String("QSystemTrayIconSys")
                && window->isVisible() && embedded(window);
        }))
        return true;
    return watch_->itemRegistered();
}

void TrayIcon::showUsage(const UsageState& usage)
{
    // Most refreshes bring the same figures: nothing is built for them, and trays hear nothing.
    const bool stale = usage.figuresStale();
    // Only the stale line tells the day: fresh figures need no look at the clock.
    const QDate today = stale ? QDate::currentDate() : QDate();
    const Told told { usage.revision(), stale, today };
    if (told == told_)
        return;
    const bool wasStale = showsStale();
    told_ = told;
    QString toolTip = usage.toolTip(today);
    if (toolTip != toolTip_) {
        toolTip_ = std::move(toolTip);
        if (icon_)
            icon_->setToolTip(toolTip_);
    }
    // Before the first report the menu holds Show and Quit alone.
    showLines(usage.hasReport() ? usage.lines(today) : QStringList());
    // Qt sends a StatusNotifierItem host the new icon, and repaints an XEmbed one.
    if (icon_ && stale != wasStale)
        icon_->setIcon(shownImage());
}

void TrayIcon::showLines(const QStringList& lines)
{
    while (lineActions_.size() > lines.size())
        delete lineActions_.takeLast();
    if (lines.isEmpty()) {
        delete separator_;
        separator_ = nullptr;
        return;
    }
    if (!separator_)
        separator_ = menu_->insertSeparator(show_);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i < lineActions_.size()) {
            // Unchanged, it stays as it is: a tray hears of an item only when its text changes.
            if (lineActions_[i]->text() != lines[i])
                lineActions_[i]->setText(lines[i]);
            continue;
        }
        // Text to read, not a command.
        auto* line = new QAction(lines[i], menu_);
        line->setEnabled(false);
        menu_->insertAction(separator_, line);
        lineActions_.append(line);
    }
}

QIcon TrayIcon::shownImage() const { return showsStale() ? staleImage_ : image_; }

void TrayIcon::createIcon()
{
    if (icon_) {
        // A tray came back: Qt docks the icon again by itself, unless the watcher says it lost
        // the item (registerAgain).
        trayReturned_ = true;
        return;
    }
    icon_ = new QSystemTrayIcon(shownImage(), this);
    icon_->setToolTip(toolTip_);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::iconActivated);
    // Docks now, and again whenever a tray of the kind Qt chose comes back.
    icon_->show();
}

void TrayIcon::registerAgain()
{
    // Qt registers the item with a returning StatusNotifierWatcher as soon as its name is back,
    // which Plasma 6's kded takes before it can answer, so the item is lost; registered again
    // now that the watcher answers, it docks. Registering an item the watcher has would show
    // two icons for a while (GNOME's extension).
    if (!icon_ || !std::exchange(trayReturned_, false))
        return;
    icon_->hide();
    icon_->show();
}

void TrayIcon::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Some trays send only a double click for what the user meant as one.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit showRequested();
}
