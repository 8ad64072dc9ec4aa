// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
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

// How many fields ComposeReport reads: fields 0 to 12.
inline constexpr std::size_t kComposedFields = 13;
// What follows field 6 in MonthlyMax: the maximum is always in GiB.
inline constexpr std::string_view kMonthlyMaxUnit = " GiB";

// Cuts text at every space (0x20) and nowhere else: N spaces give N + 1 fields, empty ones
// included.
[[nodiscard]] std::vector<std::string> SplitOnSpace(std::string_view text);

// The first count fields of SplitOnSpace(text), or all of them if there are fewer, without
// cutting the rest: a report may hold half a million fields, of which a refresh reads 13.
[[nodiscard]] std::vector<std::string> SplitOnSpace(std::string_view text, std::size_t count);

// Copies and joins the fields the window shows; numbers are never parsed.
// Throws std::out_of_range for a report of fewer than 13 fields.
[[nodiscard]] vnstat ComposeReport(const std::vector<std::string>& fields);
