// SPDX-License-Identifier: MIT
// Trays coming and going, of both kinds: an XEmbed tray on an X server of the test's own, and a
// scripted StatusNotifierWatcher on the private session bus the test runs in.
#include "privatex.h"
#include "scriptedwatcher.h"
#include "traywatch.h"
#include "xembedtray.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestTrayWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run through dbus-run-session");
    }

    void followsAnXEmbedTray()
    {
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(watch.watchesX11());
        QVERIFY(!watch.available());

        auto tray = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);
        // A new owner of the selection is the same tray still there.
        tray->take();
        tray->leave();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 1);

        // Back again, and gone with its whole connection.
        tray->take();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
        tray.reset();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void seesAnXEmbedTrayThereAtStart()
    {
        XEmbedTray tray;
        QTRY_VERIFY(TrayWatch().available());
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(watch.available());
        tray.leave();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 0);
    }

    void followsAStatusNotifierHost()
    {
        ScriptedWatcher watcher;
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(!watch.available());

        // A watcher with no host is no tray.
        QVERIFY(watcher.start(false));
        watcher.hostRegisters();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);
        // A second host, and one of two going, change nothing.
        watcher.hostRegisters();
        watcher.hostUnregisters(true);
        watcher.hostUnregisters();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 1);

        watcher.hostRegisters();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void followsAWatcherThatRestarts()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(true));
        // Asked at once, while the decision on the icon is being made.
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(watch.available());

        QVERIFY(watcher.stop());
        QTRY_VERIFY(!watch.available());
        // Restarted, it already has its host; then the host goes and comes back.
        QVERIFY(watcher.start(true));
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);
        watcher.hostUnregisters();
        QTRY_VERIFY(!watch.available());
        watcher.hostRegisters();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void waitsForTheWatchersObject_data()
    {
        QTest::addColumn<bool>("nameBeforeStart");
        QTest::newRow("name before the start") << true;
        QTest::newRow("name after the start") << false;
    }

    // Plasma 6's kded takes the watcher's name before it has its object on the bus: the first
    // questions fail, and say nothing about a tray.
    void waitsForTheWatchersObject()
    {
        QFETCH(bool, nameBeforeStart);
        ScriptedWatcher watcher;
        if (nameBeforeStart)
            QVERIFY(watcher.startNameFirst(true));
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        if (!nameBeforeStart)
            QVERIFY(watcher.startNameFirst(true));
        // Time for the watch to ask, and be refused, before the object is there.
        QTest::qWait(600);
        QVERIFY(!watch.available());
        QVERIFY(watcher.exportObject());
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);

        // Restarted the same way.
        QVERIFY(watcher.stop());
        QTRY_VERIFY(!watch.available());
        QVERIFY(watcher.startNameFirst(true));
        QTest::qWait(600);
        QVERIFY(watcher.exportObject());
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void oneTrayOfEitherKindIsEnough()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(false));
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        auto tray = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(watch.available());
        watcher.hostRegisters();
        // The host's news comes over the bus and the tray's over X: with both at once either may
        // come first, and the tray leaving first would make a second appearance.
        QTest::qWait(200);
        tray->leave();
        // Nothing to wait for where nothing should change: time enough for the news to come.
        QTest::qWait(200);
        QVERIFY(watch.available());
        watcher.hostUnregisters();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 1);
    }
};

int main(int argc, char* argv[])
{
    return runOnPrivateX<QGuiApplication, TestTrayWatch>(argc, argv);
}
#include "tst_traywatch.moc"
