// SPDX-License-Identifier: MIT
#include "singleinstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <utility>

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";
constexpr int kHandOverTimeoutMs = 3000;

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
    void Activate(const QVariantMap& /*platformData*/) { emit instance_->activateRequested(); }

private:
    SingleInstance* instance_;
};

// An application id a.b.C lives at /a/b/C, as freedesktop.org names it.
QString objectPath(const QString& appId) { return u'/' + QString(appId).replace(u'.', u'/'); }

} // namespace

SingleInstance::SingleInstance(QString appId, QObject* parent)
    : QObject(parent)
    , appId_(std::move(appId))
{
}

bool SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.registerService(appId_))
        return true;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        appId_, objectPath(appId_), QLatin1String(kInterface), QStringLiteral("Activate"));
    activate << QVariantMap();
    bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
    return false;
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
