// SPDX-License-Identifier: MIT
#include "config.h"
#include "singleinstance.h"
#include "startup.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Lay out at 96 dpi and scale by the screen's exact factor, fractional ones included.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    leaveSessionManagement();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenlar"));
    const QString appId = QLatin1String(AppId);
    QApplication::setDesktopFileName(appId);
    SingleInstance instance(appId);
    // Served before the name is taken: a later start that finds the name finds Activate there
    // too, and does not take a Quenlar still starting for some other program. Requests reach
    // the window from the event loop on, by when it is connected. The name is taken before
    // anything slow, so a later start meanwhile waits for this one rather than run beside it.
    instance.serve();
    if (!instance.claim())
        return 0;
    // Accessibility first asks the desktop when the first widget is made.
    settleAccessibility();

    // quitOnLastWindowClosed keeps its default, unlike in Qt's tray example: closing the
    // window ends the program, and Hide only hides it, which never quits.
    TForm1 form(ReportUrl);
    QObject::connect(&instance, &SingleInstance::activateRequested, &form, &TForm1::TrayIcon1Click);
    form.show();
    return QApplication::exec();
}
