// SPDX-License-Identifier: MIT
#include "mainicon.h"

#include <QIcon>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QResource>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <malloc.h>

namespace {

// The window lists the sizes up to 128 px: on X11 it carries a copy of each one listed, made
// when the window is, and 256 px would be 256 KiB of it alone; desktops that show the
// application's icon larger take it from the icon theme.
constexpr int kWindowLargest = 128;
// A StatusNotifierItem host is sent a copy of each size the tray lists every time the tooltip
// changes, and scales what it gets to its panel. Qt sends 64 px besides unless a size between
// 23 and 64 px is listed, and 22 px unless one up to 22 px is: 16 and 32 px are the least it
// sends.
constexpr std::array kTraySizes { 16, 32 };

// The build renders two pieces of artwork: the icon, and the one the tray shows once the figures
// are old.
enum class Artwork : std::uint8_t { Main, Stale };

QString prefixOf(Artwork artwork)
{
    return artwork == Artwork::Main ? QStringLiteral("MAINICON-") : QStringLiteral("STALEICON-");
}

QString fileOf(Artwork artwork, int size)
{
    return QStringLiteral(":/icons/%1%2.argb32").arg(prefixOf(artwork)).arg(size);
}

// The resources' icon folder, whose listing QResource gives without the file system layer
// QDir brings up, which took more time than the rest of making the icon.
class IconFolder final : public QResource {
public:
    IconFolder()
        : QResource(QStringLiteral(":/icons"))
    {
    }
    using QResource::children;
};

// The sizes the build rendered the artwork at, smallest first, as the resources hold them.
QList<int> findSizes(Artwork artwork)
{
    QList<int> found;
    const QString prefix = prefixOf(artwork);
    const QString suffix = QStringLiteral(".argb32");
    for (const QString& file : IconFolder().children()) {
        if (!file.startsWith(prefix) || !file.endsWith(suffix))
            continue;
        const qsizetype digits = file.size() - prefix.size() - suffix.size();
        bool ok = false;
        const int size = QStringView(file).sliced(prefix.size(), digits).toInt(&ok);
        if (ok)
            found.append(size);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Each looked for once, and the stale artwork only once the tray first shows it.
const QList<int>& renderedSizes(Artwork artwork)
{
    if (artwork == Artwork::Main) {
        static const QList<int> sizes = findSizes(Artwork::Main);
        return sizes;
    }
    static const QList<int> sizes = findSizes(Artwork::Stale);
    return sizes;
}

// Qt's own engine decodes every PNG it is given at once, before the window can show, and its
// first decode also looks through the image format plugins. This one copies a size's pixels,
// which the build wrote out as they are drawn, the first time the size is asked for, and leaves
// drawing to Qt's engine, fed with what it has copied: for each request it takes the size Qt's
// engine would pick from all of them (the smallest that covers the request, or else the
// largest), so it draws the same pixels, in every mode.
class MainIconEngine final : public QIconEngine {
public:
    MainIconEngine(Artwork artwork, QList<int> listed)
        : artwork_(artwork)
        , listed_(std::move(listed))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : 1.0;
        loadFor(rect.size() * ratio);
        loaded_.paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        loadFor(size);
        // The size is in device pixels already.
        return loaded_.pixmap(size, 1.0, mode, state);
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
        for (const int side : listed_)
            sizes.append({ side, side });
        return sizes;
    }

    [[nodiscard]] QIconEngine* clone() const override { return new MainIconEngine(*this); }
    [[nodiscard]] QString key() const override { return QStringLiteral("MainIconEngine"); }
    bool isNull() override { return renderedSizes(artwork_).isEmpty(); }

private:
    MainIconEngine(const MainIconEngine&) = default;

    // The side of the file that Qt's engine would draw a request of this size from.
    [[nodiscard]] int pick(const QSize& size) const
    {
        const QList<int>& sizes = renderedSizes(artwork_);
        if (sizes.isEmpty())
            return 0;
        const qint64 area = qint64(size.width()) * size.height();
        const auto covers = std::find_if(
            sizes.begin(), sizes.end(), [area](int side) { return qint64(side) * side >= area; });
        return covers == sizes.end() ? sizes.last() : *covers;
    }

    void loadFor(const QSize& size)
    {
        const int side = pick(size);
        if (side == 0 || loadedSides_.contains(side))
            return;
        loadedSides_.append(side);
        const QByteArray pixels = QResource(fileOf(artwork_, side)).uncompressedData();
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull() || pixels.size() != image.sizeInBytes())
            return;
        std::memcpy(image.bits(), pixels.constData(), pixels.size());
        loaded_.addPixmap(QPixmap::fromImage(std::move(image)));
    }

    Artwork artwork_;
    QList<int> listed_;
    QList<int> loadedSides_;
    QIcon loaded_;
};

// Both icons for the tray list the same few sizes.
QIcon forTray(Artwork artwork)
{
    QList<int> sizes;
    for (const int side : kTraySizes) {
        if (renderedSizes(artwork).contains(side))
            sizes.append(side);
    }
    return QIcon(new MainIconEngine(artwork, std::move(sizes)));
}

// The icon theme's icon of a name, or the tray's built-in one, looked up when something first
// asks about it, not when it is made: the lookup reads the theme's index files, which took
// longer than the rest of the window's start, and the tray draws its icon only once the window
// is up.
class ThemedIconEngine final : public QIconEngine {
public:
    ThemedIconEngine(QString name, Artwork fallback)
        : name_(std::move(name))
        , fallback_(fallback)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The size is in device pixels already.
        return icon().pixmap(size, 1.0, mode, state);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

    // A themed icon keeps its name, and a StatusNotifierItem host gets that name beside the
    // pixels: it draws the icon from its own theme, where a host that draws one-colour icons
    // finds the "-symbolic" one installed beside it.
    QString iconName() override { return icon().name(); }
    bool isNull() override { return icon().isNull(); }
    [[nodiscard]] QIconEngine* clone() const override { return new ThemedIconEngine(*this); }
    [[nodiscard]] QString key() const override { return QStringLiteral("ThemedIconEngine"); }

private:
    ThemedIconEngine(const ThemedIconEngine&) = default;

    const QIcon& icon()
    {
        if (!found_) {
            found_ = QIcon::fromTheme(name_, forTray(fallback_));
            // Reading the theme leaves most of a megabyte free in the allocator, which the
            // window's set-up took up when the lookup came before it; now it would stay.
            malloc_trim(0);
        }
        return *found_;
    }

    QString name_;
    Artwork fallback_;
    std::optional<QIcon> found_;
};

} // namespace

QIcon MainIcon()
{
    QList<int> sizes = renderedSizes(Artwork::Main);
    sizes.removeIf([](int side) { return side > kWindowLargest; });
    return QIcon(new MainIconEngine(Artwork::Main, std::move(sizes)));
}

QIcon MainIconForTray() { return forTray(Artwork::Main); }

QIcon StaleIconForTray() { return forTray(Artwork::Stale); }

QIcon ThemedIcon(const QString& appId) { return QIcon(new ThemedIconEngine(appId, Artwork::Main)); }

QIcon ThemedStaleIcon(const QString& appId)
{
    // With no id there is no name of ours to look up, and "-stale" alone is no one's.
    if (appId.isEmpty())
        return StaleIconForTray();
    return QIcon(new ThemedIconEngine(appId + QStringLiteral("-stale"), Artwork::Stale));
}
