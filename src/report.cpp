// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>

namespace {

// first, then between, then second, made at its size: joined with operators, a field of a
// megabyte would be copied once more and kept at twice its size.
std::string joined(std::string_view first, std::string_view between, std::string_view second)
{
    std::string text;
    text.reserve(first.size() + between.size() + second.size());
    text.append(first).append(between).append(second);
    return text;
}

} // namespace

std::vector<std::string> SplitOnSpace(std::string_view text)
{
    // Counted first, so the list is made once at its size instead of regrowing and moving
    // every field made so far, which for a report of short fields is most of the work.
    return SplitOnSpace(text, std::size_t(std::count(text.begin(), text.end(), ' ')) + 1);
}

std::vector<std::string> SplitOnSpace(std::string_view text, std::size_t count)
{
    std::vector<std::string> fields;
    if (count == 0)
        return fields;
    // N spaces give N + 1 fields, so a text has no more than its length and one.
    fields.reserve(std::min(count, text.size() + 1));
    std::size_t start = 0;
    for (std::size_t made = 1; made < count; ++made) {
        const std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos)
            break;
        fields.emplace_back(text.substr(start, space - start));
        start = space + 1;
    }
    // The last field wanted ends at the next space, or with the text.
    fields.emplace_back(text.substr(start, text.find(' ', start) - start));
    return fields;
}

vnstat ComposeReport(const std::vector<std::string>& fields)
{
    // Reading the last field first rejects a short report before anything is built.
    const std::string& monthUnit = fields.at(kComposedFields - 1);
    return vnstat {
        .RawField4 = fields[4],
        .MonthlyMax = joined(fields[6], kMonthlyMaxUnit, {}),
        .TodayUsage = joined(fields[8], " ", fields[9]),
        .MonthUsage = joined(fields[11], " ", monthUnit),
    };
}
