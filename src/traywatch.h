// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

class QDBusError;

// Whether the desktop has a system tray now, and when one appears: an XEmbed tray, which owns
// the screen's _NET_SYSTEM_TRAY_S<n> selection, or a StatusNotifierItem host, which the
// StatusNotifierWatcher on the session bus knows of. Both are followed as they come and go.
class TrayWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TrayWatch(QObject* parent = nullptr);
    ~TrayWatch() override;

    [[nodiscard]] bool available() const { return xembedTray_ || statusNotifierHost_; }
    // Only on X11 can both kinds be followed; elsewhere available() knows no XEmbed tray.
    [[nodiscard]] bool watchesX11() const { return trayAtom_ != 0; }
    // Whether a StatusNotifierItem of process pid is registered with a watcher that has a host.
    // Asks the watcher, and waits for its answer.
    [[nodiscard]] bool itemRegistered(qint64 pid) const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // available() has just become true.
    void appeared();

private slots:
    // Called by name from the watcher's signals.
    void hostRegistered();
    void hostUnregistered();

private:
    void watchX11();
    void watchBus();
    void askWatcher();
    // Asks again later unless error is no error, or says that the watcher is gone.
    void retryUnless(const QDBusError& error);
    // Sets one kind's presence, saying so when a tray has just become available.
    void setPresent(bool& kind, bool present);

    unsigned int trayAtom_ = 0;
    unsigned int xfixesEvent_ = 0;
    bool xembedTray_ = false;
    bool statusNotifierHost_ = false;
    // Milliseconds before the first and the longest wait between questions to a watcher that
    // has its name but no answer yet.
    static constexpr int kFirstRetry = 250;
    static constexpr int kLastRetry = 8000;
    QTimer retry_;
    int retryWait_ = kFirstRetry;
};
