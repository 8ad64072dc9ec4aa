// SPDX-License-Identifier: MIT
// Any bytes as a report: splitting and composing must hold their promises and never crash.
#include "report.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fields = SplitOnSpace(text);

    // N spaces give N + 1 fields, none holding a space, that join back into the text.
    if (fields.size() != std::size_t(std::count(text.begin(), text.end(), ' ')) + 1)
        std::abort();
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].find(' ') != std::string::npos)
            std::abort();
        joined += (i ? " " : "") + fields[i];
    }
    if (joined != text)
        std::abort();

    // The refresh keeps only the fields it composes from: the same as the whole cut's first.
    const auto composed = SplitOnSpace(text, 13);
    if (composed.size() != std::min<std::size_t>(fields.size(), 13)
        || !std::equal(composed.begin(), composed.end(), fields.begin()))
        std::abort();

    try {
        const vnstat figures = ComposeReport(fields);
        if (fields.size() < 13 || figures.RawField4 != fields[4]
            || figures.MonthlyMax != fields[6] + " GiB"
            || figures.TodayUsage != fields[8] + ' ' + fields[9]
            || figures.MonthUsage != fields[11] + ' ' + fields[12])
            std::abort();
    } catch (const std::out_of_range&) {
        if (fields.size() >= 13)
            std::abort();
    }
    return 0;
}
