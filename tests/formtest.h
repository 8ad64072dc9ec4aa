// SPDX-License-Identifier: MIT
#pragma once

#include "samplereport.h"
#include "trayicon.h"
#include "traywatch.h"
#include "unit1.h"
#include "usagestate.h"

#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

inline const QByteArray kReport = kSampleReport;

// The text of the label or button of that object name, whole, as a screen reader reads it: a
// figure too long even for a screen-wide window is elided on the screen, and its label keeps
// the whole of it as its accessible name.
inline QString text(const TForm1& form, const char* name)
{
    const auto* widget = form.findChild<QWidget*>(QLatin1String(name));
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// The figures, top to bottom, then the button.
inline QStringList shown(const TForm1& form)
{
    QStringList texts;
    for (const Figure& figure : kFigures)
        texts << text(form, figure.valueLabel);
    return texts << text(form, "Button1");
}

inline const QStringList kGood { QStringLiteral("3.47 GiB"), QStringLiteral("400.00 GiB"),
    QStringLiteral("87.20 GiB"), QStringLiteral("Hide") };
inline const QStringList kStarting { QString(), QString(), QString(), QStringLiteral("Loading") };

// The window's tray icon, TrayIcon1, with its QSystemTrayIcon made as when a tray appears:
// offscreen there is none, and the icon waits for one. Null if it never looked for a tray,
// which it does once the window is on screen, or soon after start if it is not shown.
inline TrayIcon* trayIcon(const TForm1& form)
{
    auto* tray = form.findChild<TrayIcon*>(QStringLiteral("TrayIcon1"));
    if (!QTest::qWaitFor([tray] { return tray->findChild<TrayWatch*>() != nullptr; }))
        return nullptr;
    emit tray->findChild<TrayWatch*>()->appeared();
    return tray;
}

// Runs one refresh of form to its end, whatever the server does; false if it never ended.
[[nodiscard]] inline bool refresh(TForm1& form)
{
    QSignalSpy spy(&form, &TForm1::refreshFinished);
    form.Timer1Timer();
    return spy.wait(15000);
}
