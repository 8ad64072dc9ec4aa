// SPDX-License-Identifier: MIT
#pragma once

class QIcon;
class QString;

// The application's icon, MAINICON, for the window. It draws every size the build rendered,
// each read from the resources only when something first draws it, and lists those up to
// 128 px: on X11 the window carries a copy of each size listed.
[[nodiscard]] QIcon MainIcon();

// The same icon for the tray. It draws every size as MainIcon() does, but lists only 16 and
// 32 px, the fewest pixels a StatusNotifierItem host can be sent each time the tooltip changes.
[[nodiscard]] QIcon MainIconForTray();

// The icon the tray shows once its figures are old: the same artwork greyed, with a badge,
// rendered from its own SVG and listed as MainIconForTray() is.
[[nodiscard]] QIcon StaleIconForTray();

// The icon theme's icon for appId, so a theme can replace it; MainIconForTray() where the theme
// has none.
[[nodiscard]] QIcon ThemedIcon(const QString& appId);
// The same for the stale icon: the theme's "<appId>-stale", or StaleIconForTray().
[[nodiscard]] QIcon ThemedStaleIcon(const QString& appId);
