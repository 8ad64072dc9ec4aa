// SPDX-License-Identifier: MIT
// The Qt floor: the same window, labels, button and tray icon as Quenlar, and nothing else.
// Built once plain and once loading libcurl too, to price that dependency.
#include "mainicon.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char* argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowIcon(MainIcon());
    window.setWindowTitle(QStringLiteral("Quenlar"));
    window.resize(299, 139);
    window.move(474, 463);
    const struct {
        int x, y, w, h;
        const char* text;
    } labels[] = {
        { 14, 23, 113, 19, "Today's Usage" },
        { 136, 24, 0, 0, "" },
        { 14, 48, 189, 19, "Computed Monthly Max" },
        { 216, 48, 0, 0, "" },
        { 14, 71, 182, 19, "Current Monthly Usage" },
        { 208, 72, 0, 0, "" },
    };
    for (const auto& l : labels) {
        auto* label = new QLabel(QLatin1String(l.text), &window);
        label->setGeometry(l.x, l.y, l.w, l.h);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    auto* button = new QPushButton(QStringLiteral("Loading"), &window);
    button->setGeometry(208, 104, 75, 25);

    QSystemTrayIcon tray(window.windowIcon(), &window);
    tray.show();
    window.show();
    return QApplication::exec();
}
