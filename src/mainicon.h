// SPDX-License-Identifier: MIT
#pragma once

class QIcon;
class QString;

// The application's icon, MAINICON, in all its sizes. Each size is read from the resources
// only when something first draws it.
[[nodiscard]] QIcon MainIcon();

// The same icon for the tray. It draws every size as MainIcon() does, but lists only the two
// smallest: a StatusNotifierItem host is sent a copy of each size listed, every time the
// tooltip changes, and scales what it gets to its panel.
[[nodiscard]] QIcon MainIconForTray();

// The icon theme's icon for appId, so a theme can replace it; MainIconForTray() where the theme
// has none.
[[nodiscard]] QIcon ThemedIcon(const QString& appId);
