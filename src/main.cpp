// SPDX-License-Identifier: MIT
#include "config.h"
#include "unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Lay out at 96 dpi and scale by the screen's exact factor, fractional ones included.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenlar"));
    QApplication::setWindowIcon(MainIcon());

    TForm1 form(ReportUrl);
    form.show();
    return QApplication::exec();
}
