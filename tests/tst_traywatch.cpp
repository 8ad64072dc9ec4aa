// SPDX-License-Identifier: MIT
#include "traywatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kConnection = QStringLiteral("scripted-watcher");

} // namespace

// A StatusNotifierWatcher that the test plays on a bus connection of its own.
class ScriptedWatcher final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)

public:
    explicit ScriptedWatcher(const QDBusConnection& bus)
        : bus_(bus)
    {
    }

    [[nodiscard]] bool hostRegistered() const { return host_; }

    // One step of a script; whether the bus took it.
    bool run(const QString& step)
    {
        if (step == QLatin1String("name"))
            return bus_.registerService(kWatcher);
        if (step == QLatin1String("export"))
            return bus_.registerObject(kWatcherPath, this,
                QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
        if (step == QLatin1String("host")) {
            host_ = true;
            emit StatusNotifierHostRegistered();
            return true;
        }
        if (step == QLatin1String("drop")) {
            host_ = false;
            bus_.unregisterObject(kWatcherPath);
            return bus_.unregisterService(kWatcher);
        }
        return false;
    }

signals:
    void StatusNotifierHostRegistered();

private:
    QDBusConnection bus_;
    bool host_ = false;
};

// The watcher in a thread of its own, so that it answers while the watch under test blocks on
// its first question. It is deleted in that thread as the thread ends, and only then does its
// connection close.
class WatcherThread final {
public:
    WatcherThread()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection))
        , watcher_(new ScriptedWatcher(bus_))
    {
        watcher_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, watcher_, &QObject::deleteLater);
        thread_.start();
    }
    ~WatcherThread()
    {
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(bus_.name());
    }
    WatcherThread(const WatcherThread&) = delete;
    WatcherThread& operator=(const WatcherThread&) = delete;

    [[nodiscard]] bool run(const QString& step)
    {
        bool done = false;
        QMetaObject::invokeMethod(
            watcher_, [&] { done = watcher_->run(step); }, Qt::BlockingQueuedConnection);
        return done;
    }

private:
    QDBusConnection bus_;
    ScriptedWatcher* watcher_;
    QThread thread_;
};

class TestTrayWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void followsTheWatcher_data();
    void followsTheWatcher();
};

void TestTrayWatch::initTestCase()
{
    // The test plays the only watcher on a private bus (dbus-run-session).
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher));
}

// The last row's watcher has left the bus.
void TestTrayWatch::init()
{
    QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher));
}

void TestTrayWatch::followsTheWatcher_data()
{
    // Steps: the watcher takes its name, exports its object, a host registers with it, it
    // drops its name; the watch starts; a pause lets the watch ask before the next step.
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("appeared");

    QTest::newRow("host before the start") << "name host export watch" << true << 0;
    QTest::newRow("no host") << "name export watch pause" << false << 0;
    QTest::newRow("a host registers later") << "name export watch pause host" << true << 1;
    // Plasma 6's kded: the name at once, its object only once the module has loaded.
    QTest::newRow("object after the name") << "name watch pause host export" << true << 1;
    QTest::newRow("name and object after the start") << "watch name pause host export" << true << 1;
    QTest::newRow("watcher restarted, object late")
        << "name host export watch drop pause name pause host export" << true << 1;
    QTest::newRow("watcher gone") << "name host export watch drop" << false << 0;
}

void TestTrayWatch::followsTheWatcher()
{
    QFETCH(QString, script);
    QFETCH(bool, available);
    QFETCH(int, appeared);

    WatcherThread watcher;
    std::unique_ptr<TrayWatch> watch;
    std::unique_ptr<QSignalSpy> spy;
    for (const QString& step : script.split(QLatin1Char(' '))) {
        if (step == QLatin1String("watch")) {
            watch = std::make_unique<TrayWatch>();
            spy = std::make_unique<QSignalSpy>(watch.get(), &TrayWatch::appeared);
        } else if (step == QLatin1String("pause")) {
            // Long enough for the watch's question to be answered, or refused, first.
            QTest::qWait(600);
        } else {
            QVERIFY2(watcher.run(step), qPrintable(step));
        }
    }
    if (available)
        QTRY_VERIFY_WITH_TIMEOUT(watch->available(), 5000);
    else
        QTRY_VERIFY(!watch->available());
    QCOMPARE(spy->count(), appeared);
}

// The watch asks Qt's platform for an X11 connection, so a GUI application, offscreen.
QTEST_MAIN(TestTrayWatch)
#include "tst_traywatch.moc"
