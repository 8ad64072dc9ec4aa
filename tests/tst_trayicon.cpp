// SPDX-License-Identifier: MIT
// The tray icon waits for a tray before Qt makes its icon, then keeps that one icon, with the
// tooltip it was last told and its menu; on an X server of the test's own and a private bus.
#include "privatex.h"
#include "trayicon.h"
#include "usagestate.h"
#include "xembedtray.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <memory>

class TestTrayIcon : public QObject {
    Q_OBJECT

private slots:
    void waitsForATrayThenKeepsItsIcon()
    {
        QWidget window;
        TrayIcon tray(QIcon(), &window);
        UsageState usage;
        tray.showUsage(usage);
        QVERIFY(!tray.hasTray());
        QVERIFY(!tray.icon());

        auto xembed = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(tray.icon());
        QSystemTrayIcon* icon = tray.icon();
        QVERIFY(tray.hasTray());
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->toolTip(), usage.toolTip());
        QVERIFY(icon->contextMenu());
        QCOMPARE(icon->contextMenu()->actions().size(), 2);

        // Told while the tray is gone, and still the one icon once it is back.
        xembed.reset();
        QTRY_VERIFY(!tray.hasTray());
        usage.reportArrived(
            ComposeReport(SplitOnSpace("0 1 2 3 4 5 6 7 8 9 10 11 12")), QTime(14, 5));
        tray.showUsage(usage);
        xembed = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(tray.hasTray());
        QCOMPARE(tray.findChildren<QSystemTrayIcon*>(), QList { icon });
        QCOMPARE(icon->toolTip(), usage.toolTip());
    }

    void madeAtOnceWhenATrayIsThere()
    {
        const XEmbedTray xembed;
        QWidget window;
        QTRY_VERIFY(TrayIcon(QIcon(), &window).hasTray());
        TrayIcon tray(QIcon(), &window);
        QVERIFY(tray.icon());
    }
};

int main(int argc, char* argv[]) { return runOnPrivateX<QApplication, TestTrayIcon>(argc, argv); }
#include "tst_trayicon.moc"
