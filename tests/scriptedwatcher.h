// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

inline const QString kWatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The part of a StatusNotifierWatcher that the program asks: is a host registered? And the
// call with which Qt's icon registers its item, of which this one keeps the last. It counts
// the questions it is asked.
class WatcherObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    bool host = false;
    QString item;
    // What the watcher lists; the test says, as Qt's item cannot register offscreen.
    QStringList items;
    int questions = 0;

    bool hostRegistered()
    {
        ++questions;
        return host;
    }
    QStringList registeredItems()
    {
        ++questions;
        return items;
    }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) { item = service; }
};

// Waits until this process has had everything the watcher and the bus have sent it so far, and
// the answers to what it asked on hearing that: on one connection, the reply to a question
// comes after what was sent before it. Asks the watcher nothing it counts.
[[nodiscard]] inline bool heardAllSoFar()
{
    const QDBusMessage questions[] = {
        QDBusMessage::createMethodCall(kWatcherName, kWatcherPath,
            QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")),
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetId")),
    };
    // Twice round: news, then a question it brings, then that question's answer.
    for (int round = 0; round < 2; ++round)
        for (const QDBusMessage& question : questions) {
            QDBusPendingCallWatcher reply(QDBusConnection::sessionBus().asyncCall(question));
            QSignalSpy finished(&reply, &QDBusPendingCallWatcher::finished);
            if (!finished.wait(5000))
                return false;
        }
    return true;
}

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
    // items: those it has registered already.
    [[nodiscard]] bool start(bool host, const QStringList& items = {})
    {
        bool started = stop();
        inThread([&] {
            connection_ = QStringLiteral("watcher%1").arg(++starts_);
            QDBusConnection bus
                = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_);
            object_ = std::make_unique<WatcherObject>();
            object_->host = host;
            object_->items = items;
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
    // An item comes or goes, and the watcher says so.
    void itemRegisters(const QString& item)
    {
        inThread([&] {
            object_->items.append(item);
            sendItemSignal("StatusNotifierItemRegistered", item);
        });
    }
    void itemUnregisters(const QString& item)
    {
        inThread([&] {
            object_->items.removeAll(item);
            sendItemSignal("StatusNotifierItemUnregistered", item);
        });
    }
    // How many questions the watcher has been asked so far, by anyone.
    [[nodiscard]] int questions()
    {
        int asked = 0;
        inThread([&] { asked = object_ ? object_->questions : 0; });
        return asked;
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

    void sendItemSignal(const char* signal, const QString& item)
    {
        QDBusMessage message
            = QDBusMessage::createSignal(kWatcherPath, kWatcherName, QLatin1String(signal));
        message << item;
        QDBusConnection(connection_).send(message);
    }

    QThread thread_;
    QObject context_;
    QString connection_;
    std::unique_ptr<WatcherObject> object_;
    int starts_ = 0;
};
