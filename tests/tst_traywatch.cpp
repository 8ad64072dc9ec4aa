// SPDX-License-Identifier: MIT
// Trays coming and going, of both kinds: an XEmbed tray on an X server of the test's own, and a
// scripted StatusNotifierWatcher on the private session bus the test runs in.
#include "privatex.h"
#include "traywatch.h"
#include "xembedtray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// The part of a StatusNotifierWatcher that a tray watch asks: is a host registered?
class WatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered MEMBER host)

public:
    bool host = false;
};

// A StatusNotifierWatcher on the private bus, on a connection and a thread of its own, so it
// answers even while the test's thread waits on a question to it. Everything it does happens
// on its thread, so its answers and its signals come in the order a real watcher's would.
class ScriptedWatcher {
public:
    ScriptedWatcher()
    {
        context_.moveToThread(&thread_);
        thread_.start();
    }
    ~ScriptedWatcher()
    {
        static_cast<void>(stop());
        thread_.quit();
        thread_.wait();
    }
    ScriptedWatcher(const ScriptedWatcher&) = delete;
    ScriptedWatcher& operator=(const ScriptedWatcher&) = delete;

    // Starts a watcher on a new connection, so with a new unique name, as a restart has.
    [[nodiscard]] bool start(bool host)
    {
        bool started = stop();
        inThread([&] {
            connection_ = QStringLiteral("watcher%1").arg(++starts_);
            QDBusConnection bus
                = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_);
            object_ = std::make_unique<WatcherObject>();
            object_->host = host;
            started = started
                && bus.registerObject(
                    kWatcherPath, object_.get(), QDBusConnection::ExportAllProperties)
                && bus.registerService(kWatcherName);
        });
        return started;
    }
    // The watcher quits; its name goes with its connection. False if the name stays.
    [[nodiscard]] bool stop()
    {
        inThread([&] {
            if (connection_.isEmpty())
                return;
            QDBusConnection::disconnectFromBus(connection_);
            connection_.clear();
            object_.reset();
        });
        return QTest::qWaitFor([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherName);
        });
    }
    void hostRegisters() { setHost(true, "StatusNotifierHostRegistered"); }
    // With another host still there the watcher goes on saying there is one.
    void hostUnregisters(bool othersLeft = false)
    {
        setHost(othersLeft, "StatusNotifierHostUnregistered");
    }

private:
    template <typename F> void inThread(F f)
    {
        QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection);
    }
    void setHost(bool host, const char* signal)
    {
        inThread([&] {
            object_->host = host;
            QDBusConnection(connection_)
                .send(
                    QDBusMessage::createSignal(kWatcherPath, kWatcherName, QLatin1String(signal)));
        });
    }

    QThread thread_;
    QObject context_;
    QString connection_;
    std::unique_ptr<WatcherObject> object_;
    int starts_ = 0;
};

} // namespace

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

    void oneTrayOfEitherKindIsEnough()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(false));
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        auto tray = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(watch.available());
        watcher.hostRegisters();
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
