// SPDX-License-Identifier: MIT
#pragma once

class QIcon;
class QString;

// The application's icon, MAINICON, in all its sizes.
[[nodiscard]] QIcon MainIcon();

// The icon theme's icon for appId, so a theme can replace it; MAINICON where the theme has none.
[[nodiscard]] QIcon ThemedIcon(const QString& appId);
