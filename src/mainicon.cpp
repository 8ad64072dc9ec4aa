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
