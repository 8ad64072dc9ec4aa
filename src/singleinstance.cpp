// SPDX-License-Identifier: MIT
#include "singleinstance.h"

#include "unit1.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";
// A running Quenlar answers Activate from its event loop at once; one that takes longer is
// stuck, and this start would otherwise wait on it with nothing on the screen.
constexpr int kHandOverTimeoutMs = 1000;

// The freedesktop.org application interface, of which a tray tool needs only Activate.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationAdaptor(TForm1* window)
        : QDBusAbstractAdaptor(window)
        , window_(window)
    {
    }

public slots:
    // Answered at once; the window comes forward once per turn of the event loop, however many
    // calls came in it. Each raise costs the X server a round trip, and a flood of calls
    // queued behind them would pile up in memory.
    void Activate(const QVariantMap& /*platformData*/)
    {
        if (activating_)
            return;
        activating_ = true;
        QTimer::singleShot(0, this, [this] {
            activating_ = false;
            window_->TrayIcon1Click();
        });
    }

private:
    TForm1* window_;
    bool activating_ = false;
};

// io.github.quenlar.Quenlar lives at /io/github/quenlar/Quenlar, as freedesktop.org names it.
QString objectPath(const QString& appId) { return u'/' + QString(appId).replace(u'.', u'/'); }

// This Quenlar runs on its own, where later starts will not find it; says why.
void warnRunningAlone(const QString& why)
{
    std::fprintf(stderr, "quenlar: %s; running without single-instance\n", qPrintable(why));
}

} // namespace

bool SingleInstance::claim(const QString& appId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return true;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered
        = bus.interface()->registerService(appId, QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid()) {
        warnRunningAlone(QStringLiteral("cannot own %1 on the session bus: %2")
                             .arg(appId, registered.error().message()));
        return true;
    }
    if (registered.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;

    // Someone holds the name. Only a Quenlar that answers takes over from this start: a frozen
    // or busy one, or some other program, would leave the user with nothing at all.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        appId, objectPath(appId), QLatin1String(kInterface), QStringLiteral("Activate"));
    activate << QVariantMap();
    const QDBusMessage answer = bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return false;
    warnRunningAlone(
        QStringLiteral("%1 is taken on the session bus, and its owner did not take over: %2")
            .arg(appId, answer.errorMessage()));
    return true;
}

void SingleInstance::serve(const QString& appId, TForm1* window)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    new ApplicationAdaptor(window);
    bus.registerObject(objectPath(appId), window, QDBusConnection::ExportAdaptors);
}

#include "singleinstance.moc"
