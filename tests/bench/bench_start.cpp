// SPDX-License-Identifier: MIT
// Times two parts of Quenlar's start, in a fresh process each run, as run.py does it:
//   bench-start icon        the window icon: making it, and that with what it adds to making
//                           the window (on X11 the window takes a copy of every size it lists)
//   bench-start qt-icon     the same for the icon as Qt reads the same files itself
//   bench-start traywatch   TrayWatch's start: whether a tray of either kind is there, asked
//                           and answered, as the tray icon asks once the window is on screen
// Prints "name=milliseconds" pairs.
#include "mainicon.h"
#include "traywatch.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QIcon>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

double timed(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Making the icon; and that with making a window that carries it, less a window without one.
struct IconCost {
    double making = 0;
    double inAll = 0;
};

IconCost iconCost(const std::function<QIcon()>& make)
{
    QWidget bare;
    const double bareWindow = timed([&bare] { bare.winId(); });
    QWidget window;
    IconCost cost;
    cost.inAll = timed([&] {
        QIcon icon;
        cost.making = timed([&] { icon = make(); });
        window.setWindowIcon(icon);
        window.winId();
    }) - bareWindow;
    return cost;
}

QIcon qtsOwn()
{
    QIcon icon;
    for (const QSize size : MainIcon().availableSizes())
        icon.addFile(QStringLiteral(":/rendered/MAINICON-%1.png").arg(size.width()), size);
    return icon;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 2
        && (args[1] == QLatin1String("icon") || args[1] == QLatin1String("qt-icon"))) {
        // One window first, so that the measurement does not pay for the first window's set-up.
        QWidget first;
        first.winId();
        const bool own = args[1] == QLatin1String("icon");
        const IconCost cost = iconCost(own ? MainIcon : qtsOwn);
        std::printf("icon_made_ms=%.4f icon_ms=%.4f\n", cost.making, cost.inAll);
        return 0;
    }
    if (args.size() == 2 && args[1] == QLatin1String("traywatch")) {
        // As in Quenlar, whose single-instance check has connected to the bus by then.
        QDBusConnection::sessionBus().isConnected();
        QWidget first;
        first.winId();
        std::unique_ptr<TrayWatch> trays;
        const double asking = timed([&trays] { trays = std::make_unique<TrayWatch>(); });
        // At once, as the tray icon does: nothing hides the wait for the answers.
        bool available = false;
        const double answers = timed([&] { available = trays->available(); });
        std::printf("traywatch_ms=%.4f traywatch_ask_ms=%.4f tray=%d\n", asking + answers, asking,
            available ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "usage: bench-start icon | qt-icon | traywatch\n");
    return 2;
}
