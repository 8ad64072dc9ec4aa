// SPDX-License-Identifier: MIT
#include "usagestate.h"

#include "figuretext.h"

#include <QLocale>
#include <QStringList>

#include <utility>

namespace {

// Failed refreshes in a row after which the tooltip says the figures are old.
constexpr int kStaleAfter = 3;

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
QString shortMoment(const QDateTime& at, QDate today)
{
    const QString time = shortTime(at.time());
    return at.date() == today ? time
                              : QLocale().toString(at.date(), QLocale::ShortFormat) + u' ' + time;
}

} // namespace

void UsageState::reportArrived(vnstat report, QDateTime at)
{
    // Swapped, not moved: a short string moved into one is copied into its buffer, and so a
    // report of a 1 MiB field would keep its megabyte for as long as short reports follow.
    std::swap(LastReport, report);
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

QString UsageState::toolTip(QDate today) const
{
    // A first line of our own keeps Qt from taking report text for markup.
    QStringList lines { QStringLiteral("Quenlar") };
    if (!hasReport()) {
        lines << QStringLiteral("Waiting for the first report");
    } else {
        for (const Figure& figure : kFigures)
            lines << QLatin1String(figure.caption) + QStringLiteral(": ")
                    + toolTipFigure(text(figure));
        lines << (stale() ? QStringLiteral("No new report since %1") : QStringLiteral("Updated %1"))
                     .arg(shortMoment(lastReportAt_, today));
    }
    return lines.join(QLatin1Char('\n'));
}
