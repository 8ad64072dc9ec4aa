// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;
class TrayWatch;
class UsageState;

// The program's icon in the system tray, with its menu and its tooltip. Qt settles on XEmbed or
// StatusNotifierItem once, when a QSystemTrayIcon is made: made before any tray is there, it
// would never reach a StatusNotifierItem host that starts later, as Plasma's may at login. So
// on X11 the QSystemTrayIcon is made only once a tray of either kind is there; elsewhere at once.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    // window: whose icon this is; the menu hangs off it.
    TrayIcon(const QIcon& image, QWidget* window);

    // Whether a tray is there to bring a hidden window back.
    [[nodiscard]] bool hasTray() const;
    // Tells the tooltip the figures and how fresh they are.
    void showUsage(const UsageState& usage);
    // The icon Qt docks, null until there is a tray for it.
    [[nodiscard]] QSystemTrayIcon* icon() const { return icon_; }

signals:
    // The user asked for the window: a click on the icon, or the menu's Show.
    void showRequested();

private:
    void createIcon();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

    QIcon image_;
    QMenu* menu_;
    TrayWatch* watch_;
    QSystemTrayIcon* icon_ = nullptr;
    QString toolTip_;
};
