// SPDX-License-Identifier: MIT
#pragma once

#include "unit1.h"

#include <QByteArray>
#include <QSignalSpy>
#include <QTest>

// A usual report: it shows "3.47 GiB", "400.00 GiB" and "87.20 GiB".
inline const QByteArray kReport
    = "eth0 2026-12-20 up 42d 0.35 max 400.00 today 3.47 GiB month 87.20 GiB";

// Runs one refresh of form to its end, whatever the server does.
inline void refresh(TForm1& form)
{
    QSignalSpy spy(&form, &TForm1::refreshFinished);
    form.Timer1Timer();
    QVERIFY(spy.wait(15000));
}
