// SPDX-License-Identifier: MIT
#include "figuretext.h"

#include <QStringView>

namespace {

constexpr char16_t kEllipsis = 0x2026;
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool opensIsolate(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2068; }

// Where the character after the first count characters starts; text.size() if it has no more.
qsizetype afterCharacters(QStringView text, qsizetype count)
{
    qsizetype at = 0;
    for (; at < text.size() && count > 0; --count)
        at += text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()
            ? 2
            : 1;
    return at;
}

} // namespace

QString shownFigure(std::string_view bytes)
{
    // Each character takes at most four bytes, so this much holds one more than is ever shown;
    // the rest is never converted. A sequence cut at its end only adds a character.
    const std::string_view head = bytes.substr(0, std::size_t(4 * (kMaxShownCharacters + 1)));
    QString text = QString::fromUtf8(head.data(), qsizetype(head.size()));
    if (afterCharacters(text, kMaxShownCharacters) == text.size() && head.size() == bytes.size())
        return text;
    text.truncate(afterCharacters(text, kMaxShownCharacters - 1));
    return text + QChar(kEllipsis);
}

QString toolTipFigure(const QString& shown)
{
    QString line;
    line.reserve(shown.size() + 2);
    line += QChar(kFirstStrongIsolate);
    int open = 0;
    for (const QChar c : shown) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            line += QLatin1Char(' ');
            continue;
        default:
            break;
        }
        if (opensIsolate(c)) {
            ++open;
        } else if (c == QChar(kPopDirectionalIsolate)) {
            // One the figure did not open would end the figure's own isolate early.
            if (open == 0)
                continue;
            --open;
        }
        // Some trays read a tooltip as Pango markup, others show it as it is; without these
        // characters report text reads the same on all of them.
        if (c == QLatin1Char('<'))
            line += QChar(0x2039);
        else if (c == QLatin1Char('>'))
            line += QChar(0x203A);
        else if (c != QLatin1Char('&'))
            line += c;
    }
    // Closes whatever the figure left open, its own isolate last.
    for (; open > 0; --open)
        line += QChar(kPopDirectionalIsolate);
    return line + QChar(kPopDirectionalIsolate);
}
