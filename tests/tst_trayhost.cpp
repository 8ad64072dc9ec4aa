// SPDX-License-Identifier: MIT
// The tray icon and Hide against a StatusNotifierWatcher played here, on a private session bus
// (run through dbus-run-session). Offscreen, as on Wayland, no XEmbed tray can be there: the
// icon must wait for a StatusNotifierItem host, and Hide must not hide the window until an
// item of this process is registered.
#include "paintwatch.h"
#include "scriptedwatcher.h"
#include "unit1.h"

#include <QDBusConnection>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

const std::string kNowhere = "http://127.0.0.1:9/band/bnd.dat";

[[nodiscard]] bool iconMade(const TForm1& form)
{
    return form.findChild<QSystemTrayIcon*>() != nullptr;
}

// Shows the form and waits for its first paint and the event loop's turn after it, by when the
// tray icon is made if a tray is there.
[[nodiscard]] bool shownAndPainted(TForm1& form)
{
    const PaintWatch paints(&form);
    form.show();
    if (!QTest::qWaitFor([&paints] { return paints.painted; }))
        return false;
    QCoreApplication::processEvents();
    return true;
}

} // namespace

class TestTrayHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run through dbus-run-session");
    }

    void hideLeavesAWayBack_data()
    {
        QTest::addColumn<bool>("watcher");
        QTest::addColumn<bool>("host");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("made");
        QTest::addColumn<bool>("hides");

        QTest::newRow("no watcher") << false << false << QString() << false << false;
        QTest::newRow("a watcher with no host") << true << false << QString() << false << false;
        // The bus daemon's own name stands for another program's item.
        QTest::newRow("a host, another program's item")
            << true << true << QStringLiteral("org.freedesktop.DBus/StatusNotifierItem") << true
            << false;
        QTest::newRow("a host, an item of ours")
            << true << true << QStringLiteral("own/StatusNotifierItem") << true << true;
        QTest::newRow("a host, an item of ours named without its path")
            << true << true << QStringLiteral("own") << true << true;
        QTest::newRow("a host, an item of ours named as GNOME's extension does")
            << true << true << QStringLiteral("own@/org/ayatana/NotificationItem/quenlar") << true
            << true;
    }

    void hideLeavesAWayBack()
    {
        QFETCH(bool, watcher);
        QFETCH(bool, host);
        QFETCH(QString, item);
        QFETCH(bool, made);
        QFETCH(bool, hides);
        // A bus name of this process, as Qt's item has one.
        const QDBusConnection own
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("item"));
        const auto release
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("item")); });
        ScriptedWatcher tray;
        if (watcher) {
            QVERIFY(tray.start(host));
            tray.setItems({ item.replace(QStringLiteral("own"), own.baseService()) });
        }

        TForm1 form(kNowhere);
        QVERIFY(shownAndPainted(form));
        QCOMPARE(iconMade(form), made);
        QVERIFY(heardAllSoFar());
        // Hide decides on what the watcher has said: asking it would wait on the bus.
        const int asked = tray.questions();
        QTest::mouseClick(form.findChild<QPushButton*>(), Qt::LeftButton);
        QCOMPARE(tray.questions(), asked);
        QCOMPARE(form.isVisible(), !hides);
        QCOMPARE(form.isMinimized(), !hides);
    }

    void iconWaitsForALateHost_data()
    {
        QTest::addColumn<bool>("watcherFirst");
        QTest::newRow("the host of a watcher that is there") << true;
        QTest::newRow("a watcher that comes with its host") << false;
    }

    void iconWaitsForALateHost()
    {
        QFETCH(bool, watcherFirst);
        ScriptedWatcher tray;
        if (watcherFirst)
            QVERIFY(tray.start(false));
        TForm1 form(kNowhere);
        QTest::qWait(200);
        QVERIFY(!iconMade(form));

        if (watcherFirst)
            tray.hostRegisters();
        else
            QVERIFY(tray.start(true));
        QTRY_VERIFY(iconMade(form));
    }
};

QTEST_MAIN(TestTrayHost)
#include "tst_trayhost.moc"
