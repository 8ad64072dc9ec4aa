// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The figures of the last usage report, as the server wrote them.
struct vnstat {
    std::string RawField4;
    std::string MonthlyMax;
    std::string TodayUsage;
    std::string MonthUsage;

    friend bool operator==(const vnstat&, const vnstat&) = default;
};

// Cuts text at every space (0x20) and nowhere else: N spaces give N + 1 fields, empty ones
// included.
[[nodiscard]] std::vector<std::string> SplitOnSpace(std::string_view text);

// Copies and joins the fields the window shows; numbers are never parsed.
// Throws std::out_of_range for a report of fewer than 13 fields.
[[nodiscard]] vnstat ComposeReport(const std::vector<std::string>& fields);
