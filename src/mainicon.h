// SPDX-License-Identifier: MIT
#pragma once

class QIcon;

// The application's icon, MAINICON, in all its sizes.
[[nodiscard]] QIcon MainIcon();
