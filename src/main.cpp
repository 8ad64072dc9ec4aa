// SPDX-License-Identifier: MIT
#include "config.h"
#include "singleinstance.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Lay out at 96 dpi and scale by the screen's exact factor, fractional ones included.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenlar"));
    const QString appId = QLatin1String(AppId);
    QApplication::setDesktopFileName(appId);
    SingleInstance instance(appId);
    if (!instance.claim())
        return 0;

    // quitOnLastWindowClosed keeps its default, unlike in Qt's tray example: closing the
    // window ends the program, and Hide only hides it, which never quits.
    TForm1 form(ReportUrl);
    QObject::connect(&instance, &SingleInstance::activateRequested, &form, &TForm1::TrayIcon1Click);
    instance.serve();
    form.show();
    return QApplication::exec();
}
