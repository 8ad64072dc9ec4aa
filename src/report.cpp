// SPDX-License-Identifier: MIT
#include "report.h"

std::vector<std::string> SplitOnSpace(std::string_view text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t space; (space = text.find(' ', start)) != std::string_view::npos;) {
        fields.emplace_back(text.substr(start, space - start));
        start = space + 1;
    }
    fields.emplace_back(text.substr(start));
    return fields;
}

vnstat ComposeReport(const std::vector<std::string>& fields)
{
    // Reading the last field first rejects a short report before anything is built.
    const std::string& monthUnit = fields.at(12);
    return vnstat {
        .RawField4 = fields[4],
        .MonthlyMax = fields[6] + " GiB",
        .TodayUsage = fields[8] + ' ' + fields[9],
        .MonthUsage = fields[11] + ' ' + monthUnit,
    };
}
