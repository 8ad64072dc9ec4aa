// SPDX-License-Identifier: MIT
#pragma once

#include "report.h"

#include <QString>
#include <QTime>

#include <array>
#include <string>

// One figure of the report: the caption it is shown under, the window's labels for both, by
// object name, and the record's string that it shows.
struct Figure {
    // Which of the record's strings it shows; a named type, since clang-format 14 and 19 space
    // a bare member pointer differently.
    using Text = std::string vnstat::*;

    const char* caption;
    const char* captionLabel;
    const char* valueLabel;
    Text value;
};

// The figures the window shows, top to bottom. The window, the tooltip and the tests all list
// them from here.
inline constexpr std::array<Figure, 3> kFigures { {
    { "Today's Usage", "Label1", "Label2", &vnstat::TodayUsage },
    { "Computed Monthly Max", "Label3", "Label4", &vnstat::MonthlyMax },
    { "Current Monthly Usage", "Label5", "Label6", &vnstat::MonthUsage },
} };

// What the program knows of the usage: the last good report, when it came and how many
// refreshes in a row have failed since. The window and the tray are drawn from it.
class UsageState {
public:
    // A refresh got a report and its figures, at `at`.
    void reportArrived(vnstat report, QTime at);
    // A refresh got nothing it could show, whatever the reason.
    void refreshFailed();

    [[nodiscard]] bool hasReport() const { return !lastReportAt_.isNull(); }
    [[nodiscard]] const vnstat& lastReport() const { return LastReport; }
    [[nodiscard]] QTime lastReportAt() const { return lastReportAt_; }
    [[nodiscard]] int failuresInARow() const { return failuresInARow_; }
    // So many refreshes in a row have failed that the figures are old news.
    [[nodiscard]] bool stale() const;

    // The figure's text as the window shows it: the report's bytes as UTF-8, anything else
    // turned into U+FFFD rather than failing.
    [[nodiscard]] QString text(const Figure& figure) const;
    // The tray icon's tooltip: the figures and how fresh they are, in the user's locale, with
    // nothing a tray could take for markup.
    [[nodiscard]] QString toolTip() const;

private:
    vnstat LastReport;
    QTime lastReportAt_;
    int failuresInARow_ = 0;
};
