// SPDX-License-Identifier: MIT
#include "singleinstance.h"

#include "unit1.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";
constexpr int kHandOverTimeoutMs = 3000;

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
    void Activate(const QVariantMap& /*platformData*/) { window_->TrayIcon1Click(); }

private:
    TForm1* window_;
};

// io.github.quenlar.Quenlar lives at /io/github/quenlar/Quenlar, as freedesktop.org names it.
QString objectPath(const QString& appId) { return u'/' + QString(appId).replace(u'.', u'/'); }

} // namespace

bool SingleInstance::claim(const QString& appId)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.registerService(appId))
        return true;
    QDBusMessage activate = QDBusMessage::createMethodCall(
        appId, objectPath(appId), QLatin1String(kInterface), QStringLiteral("Activate"));
    activate << QVariantMap();
    bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
    return false;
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
