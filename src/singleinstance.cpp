// SPDX-License-Identifier: MIT
#include "singleinstance.h"

#include "unit1.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace {

constexpr char kObjectPath[] = "/io/github/quenlar/Quenlar";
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

} // namespace

bool SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.registerService(QLatin1String(AppId)))
        return true;
    QDBusMessage activate = QDBusMessage::createMethodCall(QLatin1String(AppId),
        QLatin1String(kObjectPath), QLatin1String(kInterface), QStringLiteral("Activate"));
    activate << QVariantMap();
    bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
    return false;
}

void SingleInstance::serve(TForm1* window)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    new ApplicationAdaptor(window);
    bus.registerObject(QLatin1String(kObjectPath), window, QDBusConnection::ExportAdaptors);
}

#include "singleinstance.moc"
