// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class QDBusError;

// Whether the desktop has a system tray now, and when one appears: an XEmbed tray, which owns
// the screen's _NET_SYSTEM_TRAY_S<n> selection, or a StatusNotifierItem host, which the
// StatusNotifierWatcher on the session bus knows of. Both are followed as they come and go.
class TrayWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TrayWatch(QObject* parent = nullptr);
    ~TrayWatch() override;

    // The first call may wait for the answers to the questions the constructor sent.
    [[nodiscard]] bool available() const;
    // Only on X11 can both kinds be followed; elsewhere available() knows no XEmbed tray.
    [[nodiscard]] bool watchesX11() const { return trayAtom_ != 0; }
    // Whether a StatusNotifierItem of this process is registered with a watcher that has a host,
    // as the watcher has said so far; asks nothing, so never waits.
    [[nodiscard]] bool itemRegistered() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // available() has just become true.
    void appeared();

private slots:
    // Called by name from the watcher's signals.
    void hostRegistered();
    void hostUnregistered();
    void itemAdded(const QString& item);
    void itemRemoved(const QString& item);

private:
    // The questions asked at start, whose answers are read when first needed: the window has
    // its own set-up to do meanwhile.
    struct FirstQuestions;
    // Each starts watching and asks its first question.
    void watchX11(FirstQuestions& questions);
    void watchBus(FirstQuestions& questions);
    void readFirstAnswers() const;
    void askWatcher();
    // Reads the watcher's list of items anew; each is ours once the bus names its process.
    void readItems();
    void askOwner(const QString& item);
    // Asks again later unless error is no error, or says that the watcher is gone.
    void retryUnless(const QDBusError& error) const;
    // Sets one kind's presence, saying so when a tray has just become available.
    void setPresent(bool& kind, bool present);

    mutable std::unique_ptr<FirstQuestions> firstQuestions_;
    unsigned int trayAtom_ = 0;
    unsigned int xfixesEvent_ = 0;
    mutable bool xembedTray_ = false;
    mutable bool statusNotifierHost_ = false;
    // The watcher's items known to be this process's, and those whose process is being asked.
    QSet<QString> ownItems_;
    QSet<QString> unknownItems_;
    // Milliseconds before the first and the longest wait between questions to a watcher that
    // has its name but no answer yet.
    static constexpr int kFirstRetry = 250;
    static constexpr int kLastRetry = 8000;
    // Started by the first answer too, which is read when first needed.
    mutable QTimer retry_;
    mutable int retryWait_ = kFirstRetry;
};
