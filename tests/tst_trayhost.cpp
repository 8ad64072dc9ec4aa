// SPDX-License-Identifier: MIT
// The tray icon and Hide against a StatusNotifierWatcher played here, on a private session bus
// (run through dbus-run-session). Offscreen, as on Wayland, no XEmbed tray can be there: the
// icon must wait for a StatusNotifierItem host, and Hide must not hide the window until an
// item of this process is registered.
#include "unit1.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const std::string kNowhere = "http://127.0.0.1:9/band/bnd.dat";

} // namespace

// A tray's StatusNotifierWatcher. It lives on a thread and a connection of its own, so that it
// answers the program's blocking calls.
class ScriptedWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    [[nodiscard]] bool hostRegistered() const { return host_; }
    [[nodiscard]] QStringList items() const { return items_; }

    // Each runs on the watcher's thread.
    void claim()
    {
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray"));
        bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
            QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
        bus_.registerService(kWatcher);
    }
    void setHost(bool host)
    {
        host_ = host;
        if (host)
            emit StatusNotifierHostRegistered();
    }
    void setItems(const QStringList& items) { items_ = items; }
    void release()
    {
        if (!bus_.isConnected())
            return;
        bus_.unregisterService(kWatcher);
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("tray"));
    }

signals:
    void StatusNotifierHostRegistered();

private:
    QDBusConnection bus_ { QString() };
    bool host_ = false;
    QStringList items_;
};

// The watcher on its thread, told what to do from the test's.
class Tray {
public:
    Tray()
    {
        watcher_->moveToThread(&thread_);
        // Made here, it goes on its own thread, as Qt's D-Bus wants of an exported object.
        QObject::connect(&thread_, &QThread::finished, watcher_, &QObject::deleteLater);
        thread_.start();
    }
    ~Tray()
    {
        run([this] { watcher_->release(); });
        thread_.quit();
        thread_.wait();
    }
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void claim()
    {
        run([this] { watcher_->claim(); });
    }
    void setHost(bool host)
    {
        run([this, host] { watcher_->setHost(host); });
    }
    void setItems(const QStringList& items)
    {
        run([this, items] { watcher_->setItems(items); });
    }

private:
    template <typename F> void run(F f)
    {
        QMetaObject::invokeMethod(watcher_, f, Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    ScriptedWatcher* watcher_ = new ScriptedWatcher;
};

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
        QTest::addColumn<bool>("iconMade");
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
        QFETCH(bool, iconMade);
        QFETCH(bool, hides);
        // A bus name of this process, as Qt's item has one.
        QDBusConnection own
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("item"));
        const auto release
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("item")); });
        Tray tray;
        if (watcher) {
            tray.claim();
            tray.setHost(host);
            tray.setItems({ item.replace(QStringLiteral("own"), own.baseService()) });
        }

        TForm1 form(kNowhere);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(
            form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1")) != nullptr, iconMade);
        QTest::mouseClick(form.findChild<QPushButton*>(), Qt::LeftButton);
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
        Tray tray;
        if (watcherFirst)
            tray.claim();
        TForm1 form(kNowhere);
        QTest::qWait(200);
        QVERIFY(!form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1")));

        if (!watcherFirst)
            tray.claim();
        tray.setHost(true);
        QTRY_VERIFY(form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1")));
    }
};

QTEST_MAIN(TestTrayHost)
#include "tst_trayhost.moc"
