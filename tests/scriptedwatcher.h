// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QTest>
#include <QThread>

#include <memory>

inline const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The part of a StatusNotifierWatcher that the program asks: is a host registered? And the
// call with which Qt's icon registers its item, of which this one keeps the last.
class WatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered MEMBER host)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems MEMBER items)

public:
    bool host = false;
    QString item;
    // What the watcher lists; the test says, as Qt's item cannot register offscreen.
    QStringList items;

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) { item = service; }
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
                && bus.registerObject(kWatcherPath, object_.get(),
                    QDBusConnection::ExportAllProperties | QDBusConnection::ExportScriptableSlots)
                && bus.registerService(kWatcherName);
        });
        return started;
    }
    // Starts a watcher as Plasma 6's kded does: its name first, its object only at
    // exportObject(); until then questions to it fail with UnknownObject.
    [[nodiscard]] bool startNameFirst(bool host)
    {
        bool started = stop();
        inThread([&] {
            connection_ = QStringLiteral("watcher%1").arg(++starts_);
            object_ = std::make_unique<WatcherObject>();
            object_->host = host;
            started = started
                && QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_)
                       .registerService(kWatcherName);
        });
        return started;
    }
    [[nodiscard]] bool exportObject()
    {
        bool exported = false;
        inThread([&] {
            exported = QDBusConnection(connection_)
                           .registerObject(kWatcherPath, object_.get(),
                               QDBusConnection::ExportAllProperties
                                   | QDBusConnection::ExportScriptableSlots);
        });
        return exported;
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
    // The bus name of the item registered last, or empty.
    [[nodiscard]] QString item()
    {
        QString service;
        inThread([&] { service = object_ ? object_->item : QString(); });
        return service;
    }
    void setItems(const QStringList& items)
    {
        inThread([&] { object_->items = items; });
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
