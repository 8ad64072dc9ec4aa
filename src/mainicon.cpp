// SPDX-License-Identifier: MIT
#include "mainicon.h"

#include <QDir>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>

#include <algorithm>
#include <memory>

namespace {

constexpr qsizetype kTraySizes = 2;

QString fileOf(int size) { return QStringLiteral(":/icons/MAINICON-%1.png").arg(size); }

// The sizes the build rendered the artwork at, smallest first, as the resources hold them.
const QList<int>& renderedSizes()
{
    static const QList<int> sizes = [] {
        QList<int> found;
        const QStringList files = QDir(QStringLiteral(":/icons"))
                                      .entryList({ QStringLiteral("MAINICON-*.png") }, QDir::Files);
        for (const QString& file : files) {
            bool ok = false;
            const int size = file.mid(9, file.size() - 13).toInt(&ok);
            if (ok)
                found.append(size);
        }
        std::sort(found.begin(), found.end());
        return found;
    }();
    return sizes;
}

// Qt's own engine reads every file it is given at once, six PNGs before the window can show.
// This one reads a size the first time it is asked for, and leaves drawing to Qt's engine,
// fed with what has been read: for each request it reads the size Qt's engine would pick from
// all of them (the smallest that covers the request, or else the largest), so it draws the
// same pixels, in every mode.
class MainIconEngine final : public QIconEngine {
public:
    explicit MainIconEngine(qsizetype listed)
        : listed_(listed)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : 1.0;
        decodeFor(rect.size() * ratio);
        decoded_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        decodeFor(size);
        // The size is in device pixels already.
        return decoded_.pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = pick(size);
        if (side == 0)
            return {};
        QSize actual(side, side);
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        // As for Qt's engine, the files are the normal, off icon; other modes are made from it.
        if (mode != QIcon::Normal || state != QIcon::Off)
            return {};
        QList<QSize> sizes;
        for (const int side : renderedSizes().first(std::min(listed_, renderedSizes().size())))
            sizes.append({ side, side });
        return sizes;
    }

    [[nodiscard]] QIconEngine* clone() const override { return new MainIconEngine(*this); }
    [[nodiscard]] QString key() const override { return QStringLiteral("MainIconEngine"); }
    bool isNull() override { return renderedSizes().isEmpty(); }

private:
    MainIconEngine(const MainIconEngine&) = default;

    // The side of the file that Qt's engine would draw a request of this size from.
    static int pick(const QSize& size)
    {
        const QList<int>& sizes = renderedSizes();
        if (sizes.isEmpty())
            return 0;
        const qint64 area = qint64(size.width()) * size.height();
        const auto covers = std::find_if(
            sizes.begin(), sizes.end(), [area](int side) { return qint64(side) * side >= area; });
        return covers == sizes.end() ? sizes.last() : *covers;
    }

    void decodeFor(const QSize& size)
    {
        const int side = pick(size);
        if (side == 0 || decodedSides_.contains(side))
            return;
        decodedSides_.append(side);
        decoded_.addPixmap(QPixmap(fileOf(side)));
    }

    qsizetype listed_;
    QList<int> decodedSides_;
    QIcon decoded_;
};

} // namespace

QIcon MainIcon() { return QIcon(new MainIconEngine(renderedSizes().size())); }

QIcon MainIconForTray() { return QIcon(new MainIconEngine(kTraySizes)); }

QIcon ThemedIcon(const QString& appId)
{
    // A themed icon keeps its name, and a StatusNotifierItem host gets that name beside the
    // pixels: it draws the icon from its own theme, where a host that draws one-colour icons
    // finds the "-symbolic" one installed beside it.
    return QIcon::fromTheme(appId, MainIconForTray());
}
