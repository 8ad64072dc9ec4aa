// SPDX-License-Identifier: MIT
#pragma once

#include <QDate>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <cstdint>
#include <optional>

class QAction;
class QMenu;
class QWidget;
class TrayWatch;
class UsageState;

// The program's icon in the system tray, with its menu and its tooltip. Qt settles on XEmbed or
// StatusNotifierItem once a process, when the first QSystemTrayIcon is made: made before any
// tray is there, it would never reach a StatusNotifierItem host that starts later, as Plasma's,
// waybar or GNOME's extension may. So the QSystemTrayIcon is made only once a tray is there: of
// either kind on X11, elsewhere (Wayland) a StatusNotifierItem host.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    // window: whose icon this is; the menu hangs off it.
    TrayIcon(const QIcon& image, QWidget* window);

    // Whether the icon is in a tray now, to bring a hidden window back: docked in an XEmbed tray,
    // or registered as this process's item with a watcher that has a host. A tray that is there
    // is not enough: the icon may not have reached it, yet or ever (if it is of the other kind).
    // Asks no one on the bus, so never waits.
    [[nodiscard]] bool hasTray() const;
    // Tells the tooltip, the menu and the icon the figures and how fresh they are. Builds and
    // sends nothing unless the figures, or whether they are stale, changed since it was last
    // told.
    void showUsage(const UsageState& usage);
    // The icon Qt docks, null until there is a tray for it.
    [[nodiscard]] QSystemTrayIcon* icon() const { return icon_; }

signals:
    // The user asked for the window: a click on the icon, or the menu's Show.
    void showRequested();

private:
    // What showUsage() was last told: what it shows changes with nothing else. While stale, the
    // day too, since the stale line gives the date once it is no longer the report's day.
    struct Told {
        std::uint64_t revision;
        bool stale;
        QDate day;
        friend bool operator==(const Told&, const Told&) = default;
    };

    void createIcon();
    void registerAgain();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    // Sets the menu's lines above Show and Quit, changing only those whose text changed.
    void showLines(const QStringList& lines);
    [[nodiscard]] bool showsStale() const { return told_ && told_->stale; }
    [[nodiscard]] QIcon shownImage() const;

    QIcon image_;
    // Its theme is read only when it is first drawn or sent (ThemedStaleIcon).
    QIcon staleImage_;
    QMenu* menu_;
    QAction* show_;
    // Made once the window is on screen; there is no icon before it.
    TrayWatch* watch_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    QString toolTip_;
    std::optional<Told> told_;
    // The menu's lines above Show and Quit, and the separator under them once there are some.
    QList<QAction*> lineActions_;
    QAction* separator_ = nullptr;
    // A tray came back while the icon was there.
    bool trayReturned_ = false;
};
