// SPDX-License-Identifier: MIT
// Hide and an XEmbed tray, on an X server of the test's own with no StatusNotifierItem watcher on
// the private bus, so Qt's icon is an XEmbed one: it is in the tray only once the tray has taken
// it in, and a tray that has the selection but has stopped leaves nothing to bring a window back.
#include "mainicon.h"
#include "privatex.h"
#include "trayicon.h"
#include "xembedtray.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <algorithm>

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

} // namespace

class TestXEmbedDock : public QObject {
    Q_OBJECT

private slots:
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
        if (embeds)
            QTRY_VERIFY(icon.hasTray());
        else
            QVERIFY(!icon.hasTray());
    }
};

int main(int argc, char* argv[]) { return runOnPrivateX<QApplication, TestXEmbedDock>(argc, argv); }
#include "tst_xembeddock.moc"
