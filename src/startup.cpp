// SPDX-License-Identifier: MIT
#include "startup.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>

#include <cstdio>

namespace {

constexpr char kAlwaysOn[] = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";

} // namespace

void leaveSessionManagement()
{
    // Qt has no switch for it: its X11 session manager connects to whatever SESSION_MANAGER
    // names, and without it opens nothing.
    qunsetenv("SESSION_MANAGER");
}

bool settleAccessibility(int timeoutMs)
{
    // Where it is set, Qt reads nothing from the launcher and asks it for the address without
    // waiting.
    if (qEnvironmentVariableIsSet(kAlwaysOn))
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return true;
    const QString launcher = QStringLiteral("org.a11y.Bus");
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(launcher);
    if (!registered.isValid() || !registered.value())
        return true;

    // The first of the reads Qt makes, and makes blocking: whether accessibility is on.
    QDBusMessage read = QDBusMessage::createMethodCall(launcher, QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    read << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    read.setAutoStartService(false);
    const QDBusMessage answer = bus.call(read, QDBus::Block, timeoutMs);
    // Any answer, an error too, says that Qt's own reads are answered as soon.
    if (answer.type() != QDBusMessage::ErrorMessage
        || QDBusError(answer).type() != QDBusError::NoReply)
        return true;

    // Accessibility is then on from the start, and reaches screen readers once the launcher
    // gives Qt the accessibility bus's address.
    qputenv(kAlwaysOn, "1");
    std::fprintf(stderr,
        "quenlar: %s on the session bus did not answer within %d ms; "
        "accessibility waits for it in the background\n",
        qPrintable(launcher), timeoutMs);
    return false;
}
