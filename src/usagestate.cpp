// SPDX-License-Identifier: MIT
#include "usagestate.h"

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

// Some trays read a tooltip as Pango markup, others show it as it is; without these characters
// report text reads the same on all of them. The window shows it unchanged.
QString withoutMarkup(QString text)
{
    return text.replace(QLatin1Char('<'), QChar(0x2039))
        .replace(QLatin1Char('>'), QChar(0x203A))
        .remove(QLatin1Char('&'));
}

} // namespace

void UsageState::reportArrived(vnstat report, QTime at)
{
    LastReport = std::move(report);
    lastReportAt_ = at;
    failuresInARow_ = 0;
}

void UsageState::refreshFailed() { ++failuresInARow_; }

bool UsageState::stale() const { return failuresInARow_ >= kStaleAfter; }

QString UsageState::text(const Figure& figure) const
{
    const std::string& value = LastReport.*figure.value;
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QString UsageState::toolTip() const
{
    // A first line of our own keeps Qt from taking report text for markup.
    QStringList lines { QStringLiteral("Quenlar") };
    if (!hasReport()) {
        lines << QStringLiteral("Waiting for the first report");
    } else {
        for (const Figure& figure : kFigures)
            lines << QLatin1String(figure.caption) + QStringLiteral(": ")
                    + withoutMarkup(text(figure));
        lines << (stale() ? QStringLiteral("No new report since %1") : QStringLiteral("Updated %1"))
                     .arg(shortTime(lastReportAt_));
    }
    return lines.join(QLatin1Char('\n'));
}
