// SPDX-License-Identifier: MIT
#pragma once

#include "report.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// What the program knows of the usage: where the report comes from, the last good report, when
// it came and how many refreshes in a row have failed since. The window and the tray are drawn
// from it.
class UsageState {
public:
    // reportUrl: where the reports come from, named while none has come.
    explicit UsageState(std::string_view reportUrl = {});

    // A refresh got a report and its figures, at `at`.
    void reportArrived(vnstat report, QDateTime at);
    // A refresh got the very report it got last, at `at`: only when it came is news.
    void reportRepeated(QDateTime at);
    // A refresh got nothing it could show, whatever the reason.
    void refreshFailed();

    [[nodiscard]] bool hasReport() const { return !lastReportAt_.isNull(); }
    [[nodiscard]] const vnstat& lastReport() const { return LastReport; }
    [[nodiscard]] QDateTime lastReportAt() const { return lastReportAt_; }
    [[nodiscard]] int failuresInARow() const { return failuresInARow_; }
    // So many refreshes in a row have failed that the figures are old news.
    [[nodiscard]] bool stale() const;
    // There are figures and they are old news: the tray says so, in words and with its icon.
    [[nodiscard]] bool figuresStale() const { return hasReport() && stale(); }
    // Counts the reports whose figures differed from the ones before: what is shown changes
    // only with it, or with figuresStale().
    [[nodiscard]] std::uint64_t revision() const { return revision_; }

    // The figure's text as the window shows it: the report's bytes as UTF-8, anything else
    // turned into U+FFFD rather than failing, cut past a length no figure has (shownFigure).
    [[nodiscard]] QString text(const Figure& figure) const;
    // The month's usage as a whole percentage of the computed monthly maximum, in the user's
    // locale; empty unless both are plain numbers in units it knows (monthShare).
    [[nodiscard]] QString shareLine() const;
    // What the tray says of the figures, one line each, with nothing a tray could take for
    // markup: the figures, the month's share and, once stale, since when (with the date when
    // the last report did not come on `today`); before the first report, where it is awaited.
    [[nodiscard]] QStringList lines(QDate today = QDate::currentDate()) const;
    // The tray icon's tooltip: the program's name, then lines().
    [[nodiscard]] QString toolTip(QDate today = QDate::currentDate()) const;

private:
    QString source_;
    vnstat LastReport;
    QDateTime lastReportAt_;
    int failuresInARow_ = 0;
    std::uint64_t revision_ = 0;
};

// The month's usage as a percentage of the computed monthly maximum, not yet rounded, or a
// negative number when it cannot be told: monthUsage must be a plain decimal number (digits,
// at most one '.' with digits after it: no sign, exponent, comma or space), a space and a unit
// from KiB to TiB or kB to TB (a line break after it is the report's end, and allowed), and
// monthlyMax a plain decimal number above zero followed by " GiB".
[[nodiscard]] double monthShare(std::string_view monthUsage, std::string_view monthlyMax);

// The report address as the tray names it: any user name and password left out, since the
// tooltip and the menu travel over the session bus and are shown on screen.
[[nodiscard]] std::string shownAddress(std::string_view url);
