// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <string_view>

// Figures longer than this, in characters, are cut where they are shown. No usage figure comes
// near it; past it, a report could only hold the window up while its text is laid out.
inline constexpr qsizetype kMaxShownCharacters = 128;

// A figure as the window shows it: the report's bytes as UTF-8 text (an invalid byte becomes
// U+FFFD), exactly as written up to kMaxShownCharacters characters; a longer one shows its
// first kMaxShownCharacters - 1 characters and an ellipsis.
[[nodiscard]] QString shownFigure(std::string_view bytes);

// A shown figure as the tray's tooltip says it, on one line of its own whatever it holds: line
// breaks, tabs and other control characters become spaces, markup characters give way to
// look-alikes, and the whole is isolated so that no bidirectional control inside it reaches the
// text around it.
[[nodiscard]] QString toolTipFigure(const QString& shown);
