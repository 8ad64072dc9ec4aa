// SPDX-License-Identifier: MIT
#include "mainicon.h"

#include <QIcon>

QIcon MainIcon()
{
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/icons/MAINICON-%1.png").arg(size), QSize(size, size));
    return icon;
}
