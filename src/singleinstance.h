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
    // no session bus. False when a Quenlar already runs; that one has been asked to show its
    // window.
    [[nodiscard]] bool claim();
    // From now on a later start's request reaches activateRequested().
    void serve();

signals:
    // A later start wants the running one's window shown.
    void activateRequested();

private:
    const QString appId_;
};
