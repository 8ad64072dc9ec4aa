// SPDX-License-Identifier: MIT
#pragma once

#include "traywatch.h"
#include "unit1.h"

#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QSystemTrayIcon>

// A usual report: it shows "3.47 GiB", "400.00 GiB" and "87.20 GiB".
inline const QByteArray kReport
    = "eth0 2026-12-20 up 42d 0.35 max 400.00 today 3.47 GiB month 87.20 GiB";

// The text of the label or button of that object name.
inline QString text(const TForm1& form, const char* name)
{
    const auto* widget = form.findChild<QWidget*>(QLatin1String(name));
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Today's usage, monthly maximum, monthly usage, button.
inline QStringList shown(const TForm1& form)
{
    return { text(form, "Label2"), text(form, "Label4"), text(form, "Label6"),
        text(form, "Button1") };
}

inline const QStringList kGood { QStringLiteral("3.47 GiB"), QStringLiteral("400.00 GiB"),
    QStringLiteral("87.20 GiB"), QStringLiteral("Hide") };
inline const QStringList kStarting { QString(), QString(), QString(), QStringLiteral("Loading") };

// Runs one refresh of form to its end, whatever the server does; false if it never ended.
[[nodiscard]] inline bool refresh(TForm1& form)
{
    QSignalSpy spy(&form, &TForm1::refreshFinished);
    form.Timer1Timer();
    return spy.wait(15000);
}

// The tray icon, made as when a tray appears; offscreen there is none, so the icon waits.
inline QSystemTrayIcon* trayIcon(TForm1& form)
{
    emit form.findChild<TrayWatch*>()->appeared();
    return form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
}
