// SPDX-License-Identifier: MIT
#include "mainicon.h"

#include <QIcon>

QIcon MainIcon()
{
    QIcon icon;
    // The sizes the build renders the artwork at.
    for (const int size : { QUENLAR_ICON_SIZES })
        icon.addFile(QStringLiteral(":/icons/MAINICON-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon ThemedIcon(const QString& appId)
{
    // A themed icon keeps its name, and a StatusNotifierItem host gets that name instead of
    // pixels: it draws the icon from its own theme, where a host that draws one-colour icons
    // finds the "-symbolic" one installed beside it.
    return QIcon::fromTheme(appId, MainIcon());
}
