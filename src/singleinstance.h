// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

// One Quenlar per login session, kept through the session bus: a second start hands over to
// the running one instead of adding a second tray icon and a second poller.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // appId: the name on the session bus, which also gives the object's path.
    explicit SingleInstance(QString appId, QObject* parent = nullptr);

    // True when this process should run: it now owns the name on the session bus, or there is
    // no session bus, or it cannot hand over (the name may not be owned, or its owner did not
    // answer Activate: within a second when it is stopped, within ten when it is alive but still
    // starting or stuck), which it says on stderr. False when a running Quenlar has answered
    // Activate, and so shows its window.
    [[nodiscard]] bool claim();
    // From now on a later start's request reaches activateRequested().
    void serve();

signals:
    // A later start wants the running one's window shown; once per turn of the event loop,
    // however many calls came in it.
    void activateRequested();

private:
    const QString appId_;
};
