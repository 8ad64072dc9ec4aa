// SPDX-License-Identifier: MIT
#include "trayicon.h"

#include "traywatch.h"
#include "usagestate.h"

#include <QCoreApplication>
#include <QMenu>
#include <QWidget>

TrayIcon::TrayIcon(const QIcon& image, QWidget* window)
    : QObject(window)
    , image_(image)
    , menu_(new QMenu(window))
    , watch_(new TrayWatch(this))
{
    // Some trays deliver no clicks at all, only this menu, so it can ask for the window too.
    menu_->addAction(tr("Show"), this, &TrayIcon::showRequested);
    menu_->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    connect(watch_, &TrayWatch::appeared, this, &TrayIcon::createIcon);
    if (watch_->available() || !watch_->watchesX11())
        createIcon();
}

bool TrayIcon::hasTray() const { return watch_->available(); }

void TrayIcon::showUsage(const UsageState& usage)
{
    // Most refreshes bring the same text; trays hear of it only when it changes.
    QString toolTip = usage.toolTip();
    if (toolTip == toolTip_)
        return;
    toolTip_ = std::move(toolTip);
    if (icon_)
        icon_->setToolTip(toolTip_);
}

void TrayIcon::createIcon()
{
    if (icon_)
        return;
    icon_ = new QSystemTrayIcon(image_, this);
    icon_->setToolTip(toolTip_);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::iconActivated);
    // Docks now, and again whenever a tray of the kind Qt chose comes back.
    icon_->show();
}

void TrayIcon::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Some trays send only a double click for what the user meant as one.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit showRequested();
}
