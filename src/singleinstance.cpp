// SPDX-License-Identifier: MIT
#include "singleinstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";
// A running Quenlar answers Activate from its event loop at once. One still starting answers
// once its window is made; until then its bus connection, which runs on a thread of its own,
// still answers Ping, which a stopped one does not.
constexpr int kHandOverTimeoutMs = 1000;
// Longer than any start takes, even one whose accessibility bus is silent; an owner that
// answers Ping but not Activate for this long is stuck, and this start would otherwise wait on
// it with nothing on the screen.
constexpr int kStartingTimeoutMs = 10000;

// The freedesktop.org application interface, of which a tray tool needs only Activate.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(SingleInstance* instance)
        : QDBusAbstractAdaptor(instance)
        , instance_(instance)
    {
    }

public slots:
    // Answered at once; the request goes out once per turn of the event loop, however many
    // calls came in it. Showing the window costs the X server a round trip, and a flood of
    // calls queued behind such round trips would pile up in memory.
    void Activate(const QVariantMap& /*platformData*/)
    {
        if (activating_)
            return;
        activating_ = true;
        QTimer::singleShot(0, this, [this] {
            activating_ = false;
            emit instance_->activateRequested();
        });
    }

private:
    SingleInstance* instance_;
    bool activating_ = false;
};

// An application id a.b.C lives at /a/b/C, as freedesktop.org names it.
QString objectPath(const QString& appId) { return u'/' + QString(appId).replace(u'.', u'/'); }

// This Quenlar runs on its own, where later starts will not find it; says why.
void warnRunningAlone(const QString& why)
{
    std::fprintf(stderr, "quenlar: %s; running without single-instance\n", qPrintable(why));
}

} // namespace

SingleInstance::SingleInstance(QString appId, QObject* parent)
    : QObject(parent)
    , appId_(std::move(appId))
{
}

bool SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return true;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered
        = bus.interface()->registerService(appId_, QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid()) {
        const QString why = QStringLiteral("cannot own %1 on the session bus: %2");
        warnRunningAlone(why.arg(appId_, registered.error().message()));
        return true;
    }
    if (registered.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;

    // Someone holds the name. Only a Quenlar that answers takes over from this start: a frozen
    // or stuck one, or some other program, would leave the user with nothing at all. Calls that
    // time out stay queued at a starting owner, which answers them in one turn of its loop.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        appId_, objectPath(appId_), QLatin1String(kInterface), QStringLiteral("Activate"));
    activate << QVariantMap();
    const QDBusMessage ping = QDBusMessage::createMethodCall(appId_, objectPath(appId_),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const auto alive = [&bus, &ping] {
        return bus.call(ping, QDBus::Block, kHandOverTimeoutMs).type()
            == QDBusMessage::ReplyMessage;
    };
    const QDeadlineTimer starting(kStartingTimeoutMs);
    QDBusMessage answer;
    do {
        answer = bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
        if (answer.type() == QDBusMessage::ReplyMessage)
            return false;
    } while (QDBusError(answer).type() == QDBusError::NoReply && !starting.hasExpired() && alive());
    const QString why
        = QStringLiteral("%1 is taken on the session bus, and its owner did not take over: %2");
    warnRunningAlone(why.arg(appId_, answer.errorMessage()));
    return true;
}

void SingleInstance::serve()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    new ApplicationAdaptor(this);
    bus.registerObject(objectPath(appId_), this, QDBusConnection::ExportAdaptors);
}

#include "singleinstance.moc"
