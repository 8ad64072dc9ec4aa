// SPDX-License-Identifier: MIT
#include "usagestate.h"

#include "figuretext.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

// Failed refreshes in a row after which the tooltip says the figures are old.
constexpr int kStaleAfter = 3;

// Percentages from here on are left out: past it a double no longer holds every whole number,
// and no month's usage comes near it.
constexpr double kLargestShare = 1e15;

// Hours and minutes as the user's locale writes them; Qt's short format for the C locale alone
// has seconds too.
QString shortTime(QTime time)
{
    const QLocale locale;
    return locale.language() == QLocale::C ? time.toString(QStringLiteral("HH:mm"))
                                           : locale.toString(time, QLocale::ShortFormat);
}

// When the last report came: hours and minutes, after the locale's short date when that was
// not today, so that an old time never reads as today's.
QString shortMoment(const QDateTime& moment, QDate today)
{
    const QDateTime at = moment.toLocalTime();
    const QString time = shortTime(at.time());
    return at.date() == today ? time
                              : QLocale().toString(at.date(), QLocale::ShortFormat) + u' ' + time;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of digits with at most one '.' between digits, and nothing else; negative for
// anything else, or for a number too large or too small for a double.
double plainDecimal(std::string_view text)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction
        = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto allDigits = [](std::string_view part) {
        for (const char c : part)
            if (!isDigit(c))
                return false;
        return !part.empty();
    };
    if (!allDigits(whole) || (point != std::string_view::npos && !allDigits(fraction)))
        return -1;
    double value = -1;
    const auto [end, error]
        = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value) ? value
                                                                                            : -1;
}

// Bytes in one of a unit, for the units from KiB to TiB and from kB to TB.
double bytesPer(std::string_view unit)
{
    struct Unit {
        std::string_view name;
        double bytes;
    };
    static constexpr Unit units[] = {
        { "KiB", 0x1p10 },
        { "MiB", 0x1p20 },
        { "GiB", 0x1p30 },
        { "TiB", 0x1p40 },
        { "kB", 1e3 },
        { "MB", 1e6 },
        { "GB", 1e9 },
        { "TB", 1e12 },
    };
    for (const Unit& known : units)
        if (known.name == unit)
            return known.bytes;
    return 0;
}

} // namespace

double monthShare(std::string_view monthUsage, std::string_view monthlyMax)
{
    // The month's usage is field 11, a space, then field 12, which holds no space itself.
    const std::size_t space = monthUsage.find(' ');
    if (space == std::string_view::npos)
        return -1;
    std::string_view unit = monthUsage.substr(space + 1);
    // Field 12 may be the report's last, and a report may end its line.
    if (unit.ends_with('\n'))
        unit.remove_suffix(unit.ends_with("\r\n") ? 2 : 1);
    const double usage = plainDecimal(monthUsage.substr(0, space));
    const double perUnit = bytesPer(unit);
    if (!monthlyMax.ends_with(kMonthlyMaxUnit))
        return -1;
    const double max
        = plainDecimal(monthlyMax.substr(0, monthlyMax.size() - kMonthlyMaxUnit.size()));
    if (usage < 0 || perUnit == 0 || !(max > 0))
        return -1;
    const double share = usage * perUnit / (max * 0x1p30) * 100;
    return std::isfinite(share) ? share : -1;
}

std::string shownAddress(std::string_view url)
{
    // The user information ends at the last '@' before the authority's end.
    const std::size_t scheme = url.find("://");
    const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

UsageState::UsageState(std::string_view reportUrl)
    : source_(toolTipFigure(shownFigure(shownAddress(reportUrl))))
{
}

void UsageState::reportArrived(vnstat report, QDateTime at)
{
    if (!hasReport() || report != LastReport)
        ++revision_;
    // Swapped, not moved: a short string moved into one is copied into its buffer, and so a
    // report of a 1 MiB field would keep its megabyte for as long as short reports follow.
    std::swap(LastReport, report);
    reportRepeated(std::move(at));
}

void UsageState::reportRepeated(QDateTime at)
{
    lastReportAt_ = std::move(at);
    failuresInARow_ = 0;
}

void UsageState::refreshFailed() { ++failuresInARow_; }

bool UsageState::stale() const { return failuresInARow_ >= kStaleAfter; }

QString UsageState::text(const Figure& figure) const
{
    const std::string& value = LastReport.*figure.value;
    return shownFigure(value);
}

QString UsageState::shareLine() const
{
    if (!hasReport())
        return {};
    const double share = monthShare(LastReport.MonthUsage, LastReport.MonthlyMax);
    if (share < 0 || std::round(share) >= kLargestShare)
        return {};
    return QStringLiteral("%1 % of the computed monthly maximum")
        .arg(QLocale().toString(qint64(std::llround(share))));
}

QStringList UsageState::lines(QDate today) const
{
    if (!hasReport())
        return { QStringLiteral("Waiting for the first report from ") + source_ };
    QStringList lines;
    for (const Figure& figure : kFigures)
        lines << QLatin1String(figure.caption) + QStringLiteral(": ") + toolTipFigure(text(figure));
    if (QString share = shareLine(); !share.isEmpty())
        lines << std::move(share);
    // While fresh, no time: a line that changed every minute would reach the tray every minute.
    if (stale())
        lines << QStringLiteral("No new report since %1").arg(shortMoment(lastReportAt_, today));
    return lines;
}

QString UsageState::toolTip(QDate today) const
{
    // A first line of our own keeps Qt from taking report text for markup.
    return QStringLiteral("Quenlar\n") + lines(today).join(QLatin1Char('\n'));
}
