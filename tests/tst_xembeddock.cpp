// SPDX-License-Identifier: MIT
// Hide and an XEmbed tray, on an X server of the test's own with no StatusNotifierItem watcher on
// the private bus, so Qt's icon is an XEmbed one: it is in the tray only once the tray has taken
// it in, and a tray that has the selection but has stopped leaves nothing to bring a window back.
#include "mainicon.h"
#include "privatex.h"
#include "trayicon.h"
#include "usagestate.h"
#include "xembedtray.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

namespace {

// Qt's XEmbed icon, once made.
[[nodiscard]] const QWidget* xembedIcon()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto found = std::find_if(windows.cbegin(), windows.cend(), [](const QWidget* window) {
        return window->objectName() == QLatin1String("QSystemTrayIconSys");
    });
    return found == windows.cend() ? nullptr : *found;
}

// The docked icon's pixels as the X server holds them, read on a connection of its own as a
// tray or a screenshot would; null if the window cannot be read.
[[nodiscard]] QImage serverPixels(const QWidget* icon)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int width = icon->width();
    const int height = icon->height();
    const XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(icon->winId()), 0, 0,
            std::uint16_t(width), std::uint16_t(height), ~0U),
        nullptr));
    QImage pixels;
    if (image && image->depth >= 24
        && xcb_get_image_data_length(image.get()) >= 4 * width * height) {
        pixels = QImage(width, height, QImage::Format_RGB32);
        std::memcpy(pixels.bits(), xcb_get_image_data(image.get()), pixels.sizeInBytes());
    }
    xcb_disconnect(c);
    return pixels;
}

// All but the icon's rim: this tray draws no background, so Qt draws the icon's semi-transparent
// edge over whatever the window held before, and only the opaque inside reads the same each time.
[[nodiscard]] QImage inside(const QImage& pixels)
{
    return pixels.copy(pixels.rect().adjusted(2, 2, -2, -2));
}

} // namespace

class TestXEmbedDock : public QObject {
    Q_OBJECT

private slots:
    // Once the figures are stale the docked icon is drawn anew with the stale icon, and the next
    // good report draws it back.
    void staleIconRepaintsTheDockedIcon()
    {
        // First, so that no earlier case's icon docks in this tray too, where it could cover this
        // one.
        XEmbedTray tray(true);
        QWidget window;
        TrayIcon icon(MainIcon(), &window);
        QTRY_VERIFY(icon.icon());
        // The tray embeds an icon as it hears its request.
        QTRY_VERIFY(tray.dockRequests() > 0 && icon.hasTray());
        const QWidget* docked = xembedIcon();
        QVERIFY(docked);
        // Drawn once its middle is no longer the black of a window never painted.
        const auto drawn = [docked] {
            const QImage pixels = serverPixels(docked);
            return !pixels.isNull()
                && pixels.pixel(pixels.width() / 2, pixels.height() / 2) != qRgb(0, 0, 0);
        };
        QTRY_VERIFY(drawn());
        UsageState usage;
        const QDateTime at(QDate::currentDate(), QTime(14, 5));
        usage.reportArrived(ComposeReport(SplitOnSpace("0 1 2 3 4 5 6 7 8 9 10 11 12")), at);
        icon.showUsage(usage);
        const QImage fresh = serverPixels(docked);

        for (int i = 0; i < 3; ++i)
            usage.refreshFailed();
        icon.showUsage(usage);
        QTRY_VERIFY(inside(serverPixels(docked)) != inside(fresh));
        const QImage stale = serverPixels(docked);
        usage.reportRepeated(at.addSecs(60));
        icon.showUsage(usage);
        QTRY_COMPARE(inside(serverPixels(docked)), inside(fresh));
        QVERIFY(inside(stale) != inside(fresh));
    }

    void inTheTrayOnceEmbedded_data()
    {
        QTest::addColumn<bool>("embeds");
        QTest::newRow("a tray that has stopped") << false;
        QTest::newRow("a tray that embeds") << true;
    }

    void inTheTrayOnceEmbedded()
    {
        QFETCH(bool, embeds);
        XEmbedTray tray(embeds);
        QWidget window;
        TrayIcon icon(MainIcon(), &window);
        QTRY_VERIFY(icon.icon());
        QTRY_VERIFY(xembedIcon() && xembedIcon()->isVisible());
        // The icon has asked to be docked, and a tray that embeds has taken it in.
        QTRY_VERIFY(tray.dockRequests() > 0);
        // The tray embeds an icon only as it hears its request, and an earlier case's icon, not
        // yet deleted, may have asked first.
        if (embeds)
            QTRY_VERIFY(tray.dockRequests() > 0 && icon.hasTray());
        else
            QVERIFY(!icon.hasTray());
    }
};

int main(int argc, char* argv[]) { return runOnPrivateX<QApplication, TestXEmbedDock>(argc, argv); }
#include "tst_xembeddock.moc"
