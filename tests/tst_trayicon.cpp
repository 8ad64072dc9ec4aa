// SPDX-License-Identifier: MIT
// The tray icon waits for a tray before Qt makes its icon, then keeps that one icon, with the
// tooltip it was last told and its menu; on an X server of the test's own and a private bus.
#include "mainicon.h"
#include "paintwatch.h"
#include "privatex.h"
#include "scriptedwatcher.h"
#include "trayicon.h"
#include "traywatch.h"
#include "unit1.h"
#include "usagestate.h"
#include "x11.h"
#include "xembedtray.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Counts a bus signal, as a StatusNotifierItem host hears it.
class SignalCount : public QObject {
    Q_OBJECT

public:
    int count = 0;

public slots:
    void heard() { ++count; }
};

// Waits until the host has heard everything the item has sent so far: the reply to a question
// comes after the signals sent before it.
[[nodiscard]] bool heardAllSoFar(const QDBusConnection& host, const QString& item)
{
    QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    QDBusPendingCallWatcher reply(host.asyncCall(get));
    QSignalSpy finished(&reply, &QDBusPendingCallWatcher::finished);
    return finished.wait(5000) && !reply.isError();
}

// A property of the item, as the host reads it; the icon's pixels as the bytes on the bus. Null
// if the item does not answer.
[[nodiscard]] QVariant itemProperty(
    const QDBusConnection& host, const QString& item, const char* name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QLatin1String(name);
    // Asked without blocking: this thread serves the item too.
    QDBusPendingCallWatcher call(host.asyncCall(get));
    QSignalSpy finished(&call, &QDBusPendingCallWatcher::finished);
    if (!finished.wait(5000) || call.isError())
        return {};
    const QDBusMessage reply = call.reply();
    if (reply.arguments().isEmpty())
        return {};
    QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    // The pixmaps, an array of (width, height, bytes), compared as the bytes they hold.
    const auto argument = qvariant_cast<QDBusArgument>(value);
    QByteArray bytes;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
        bytes += QByteArray::number(width) + 'x' + QByteArray::number(height) + pixels;
    }
    argument.endArray();
    return bytes;
}

// The labels of a dbusmenu node and of those under it, in order, as a host reads them; a label
// of an item that cannot be chosen is in brackets.
void collectLabels(const QDBusArgument& node, QStringList& labels)
{
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    if (properties.contains(QStringLiteral("label"))) {
        const QString label = properties.value(QStringLiteral("label")).toString();
        labels << (properties.value(QStringLiteral("enabled"), true).toBool()
                ? label
                : u'[' + label + u']');
    }
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        collectLabels(qvariant_cast<QDBusArgument>(child.variant()), labels);
    }
    node.endArray();
    node.endStructure();
}

// The item's menu as a host reads it, as collectLabels() lists it; empty if it does not answer.
[[nodiscard]] QStringList menuLabels(
    const QDBusConnection& host, const QString& item, const QString& path)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        item, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    get << 0 << -1 << QStringList();
    QDBusPendingCallWatcher call(host.asyncCall(get));
    QSignalSpy finished(&call, &QDBusPendingCallWatcher::finished);
    if (!finished.wait(5000) || call.isError() || call.reply().arguments().size() != 2)
        return {};
    QStringList labels;
    collectLabels(qvariant_cast<QDBusArgument>(call.reply().arguments().at(1)), labels);
    return labels;
}

// Hears a window's maps and unmaps on a connection of its own, as a window manager would.
class MapWatch {
public:
    explicit MapWatch(xcb_window_t window)
        : c_(xcb_connect(nullptr, nullptr))
    {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_.get(), window, XCB_CW_EVENT_MASK, &mask);
        // Selected before the test goes on: any reply comes after the request before it.
        const XcbReply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
    }

    // The maps (1) and unmaps (0) heard so far, in order.
    [[nodiscard]] std::vector<int> heard()
    {
        while (const XcbReply<xcb_generic_event_t> event { xcb_poll_for_event(c_.get()) }) {
            const auto type = event->response_type & 0x7F;
            if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY)
                heard_.push_back(type == XCB_MAP_NOTIFY ? 1 : 0);
        }
        return heard_;
    }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> c_;
    std::vector<int> heard_;
};

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT

private slots:
    // First of all: Qt settles on XEmbed or StatusNotifierItem once a process, with its first
    // icon, and this one needs the latter. The host hears of the tooltip, the icon and the menu
    // only when they change, and of nothing at all while the figures stay the same.
    void hostHearsOnlyOfChanges()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(true));
        QDBusConnection host
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
        const auto release
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("host")); });
        SignalCount newToolTip;
        SignalCount newIcon;
        QVERIFY(host.connect(QString(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewToolTip"), &newToolTip,
            SLOT(heard())));
        QVERIFY(host.connect(QString(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewIcon"), &newIcon,
            SLOT(heard())));

        QWidget window;
        TrayIcon tray(MainIcon(), &window);
        QTRY_VERIFY(tray.icon());
        UsageState usage;
        tray.showUsage(usage);
        QTRY_VERIFY(!watcher.item().isEmpty());
        const QString item = watcher.item();
        QVERIFY(heardAllSoFar(host, item));
        const int first = newToolTip.count;
        QVERIFY(first > 0);
        const int icons = newIcon.count;
        const QVariant menuPath = itemProperty(host, item, "Menu");
        QVERIFY(menuPath.isValid());
        const QString menu = qvariant_cast<QDBusObjectPath>(menuPath).path();
        // Before the first report: Show and Quit alone.
        QCOMPARE(menuLabels(host, item, menu),
            (QStringList { QStringLiteral("Show"), QStringLiteral("Quit") }));
        SignalCount menuChanges;
        for (const char* signal : { "LayoutUpdated", "ItemsPropertiesUpdated" })
            QVERIFY(host.connect(QString(), menu, QStringLiteral("com.canonical.dbusmenu"),
                QLatin1String(signal), &menuChanges, SLOT(heard())));
        const QByteArray freshPixels = itemProperty(host, item, "IconPixmap").toByteArray();
        // What the host has heard so far: tooltips, icons, menu changes.
        const auto heard = [&newToolTip, &newIcon, &menuChanges] {
            return QList { newToolTip.count, newIcon.count, menuChanges.count };
        };

        // Most refreshes bring the same text, and the host hears nothing of them.
        usage.refreshFailed();
        tray.showUsage(usage);
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(newToolTip.count, first);
        const QDateTime at(QDate::currentDate(), QTime(14, 5));
        usage.reportArrived(ComposeReport(SplitOnSpace("0 1 2 3 4 5 6 7 8 9 10 11 12")), at);
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(newToolTip.count, first + 1);
        QCOMPARE(tray.icon()->toolTip(), usage.toolTip());
        QVERIFY(menuChanges.count > 0);
        QCOMPARE(newIcon.count, icons);
        // The figures, as text that cannot be chosen, above Show and Quit.
        const auto shownMenu = [&usage] {
            QStringList labels;
            for (const QString& line : usage.lines())
                labels << u'[' + line + u']';
            return labels << QStringLiteral("Show") << QStringLiteral("Quit");
        };
        QCOMPARE(menuLabels(host, item, menu), shownMenu());
        QCOMPARE(menuLabels(host, item, menu).size(), 5);

        // The same figures again, and failures short of stale: nothing at all.
        QList<int> before = heard();
        for (int i = 0; i < 5; ++i) {
            usage.reportRepeated(at.addSecs(qint64(10) * (i + 1)));
            tray.showUsage(usage);
        }
        usage.refreshFailed();
        tray.showUsage(usage);
        usage.refreshFailed();
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(heard(), before);

        // Stale: a new tooltip and a new icon, once, and the stale line in the menu.
        usage.refreshFailed();
        tray.showUsage(usage);
        usage.refreshFailed();
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(newToolTip.count, before[0] + 1);
        QCOMPARE(newIcon.count, icons + 1);
        QVERIFY(menuChanges.count > before[2]);
        QVERIFY(itemProperty(host, item, "IconPixmap").toByteArray() != freshPixels);
        QCOMPARE(tray.icon()->icon().pixmap(16).toImage(), StaleIconForTray().pixmap(16).toImage());
        QVERIFY(tray.icon()->toolTip().contains(u"No new report since"));
        QCOMPARE(menuLabels(host, item, menu), shownMenu());
        QVERIFY(menuLabels(host, item, menu).at(3).startsWith(u"[No new report since "));

        // The next good report, the same one, turns it back.
        before = heard();
        usage.reportRepeated(at.addSecs(100));
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(newToolTip.count, before[0] + 1);
        QCOMPARE(newIcon.count, icons + 2);
        QCOMPARE(itemProperty(host, item, "IconPixmap").toByteArray(), freshPixels);
        QCOMPARE(tray.icon()->toolTip(), usage.toolTip());
        QCOMPARE(menuLabels(host, item, menu), shownMenu());
    }

    void waitsForATrayThenKeepsItsIcon()
    {
        QWidget window;
        TrayIcon tray(MainIcon(), &window);
        UsageState usage;
        tray.showUsage(usage);
        QVERIFY(!tray.hasTray());
        QVERIFY(!tray.icon());

        // Made at the event loop's first turn, for a window that is not shown.
        QTRY_VERIFY(tray.findChild<TrayWatch*>() != nullptr);
        const TrayWatch* watch = tray.findChild<TrayWatch*>();
        auto xembed = std::make_unique<XEmbedTray>(true);
        QTRY_VERIFY(tray.icon());
        QSystemTrayIcon* icon = tray.icon();
        // Qt 6.4 makes a StatusNotifierItem, as it did this process's first icon: with no host
        // it is in no tray, though an XEmbed tray is there, and a hidden window could not come
        // back. Newer Qt may dock an XEmbed icon instead, which is in the tray: the tray says.
        QTRY_COMPARE(tray.hasTray(), xembed->dockRequests() > 0);
        QVERIFY(icon->isVisible());
        QCOMPARE(icon->toolTip(), usage.toolTip());
        QVERIFY(icon->contextMenu());
        QCOMPARE(icon->contextMenu()->actions().size(), 2);

        // Told while the tray is gone, and still the one icon once it is back.
        xembed.reset();
        QTRY_VERIFY(!watch->available());
        usage.reportArrived(ComposeReport(SplitOnSpace("0 1 2 3 4 5 6 7 8 9 10 11 12")),
            QDateTime(QDate::currentDate(), QTime(14, 5)));
        tray.showUsage(usage);
        xembed = std::make_unique<XEmbedTray>(true);
        QTRY_VERIFY(watch->available());
        QCOMPARE(tray.findChildren<QSystemTrayIcon*>(), QList { icon });
        QCOMPARE(icon->toolTip(), usage.toolTip());
    }

    void showRequestMapsAMinimisedWindowAgain_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::newRow("focus gone") << false;
        QTest::newRow("focus kept") << true;
    }

    void showRequestMapsAMinimisedWindowAgain()
    {
        // Here no window manager takes the request to minimise, and the window stays mapped, as
        // under a compositor that minimises an X11 window without unmapping it, and may leave it
        // the focus: only a new map brings it back there.
        QFETCH(bool, focused);
        TForm1 form("http://127.0.0.1:9/band/bnd.dat");
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (focused) {
            // With no window manager Qt gives the window the focus itself.
            form.activateWindow();
            QTRY_VERIFY(form.isActiveWindow());
        }
        form.showMinimized();
        QTRY_VERIFY(form.isMinimized());
        MapWatch watch(xcb_window_t(form.winId()));
        form.TrayIcon1Click();
        QTRY_COMPARE(watch.heard(), (std::vector { 0, 1 }));
        QVERIFY(!form.isMinimized());
    }

    // A tray that is there from the start gets the icon once the window is on screen, never
    // sooner: the icon and the tray's answers would hold up its first paint. A window that is
    // not shown by the event loop's first turn waits for nothing.
    void madeOnceTheWindowIsUpWhenATrayIsThere_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("window shown") << true;
        QTest::newRow("window not shown") << false;
    }

    void madeOnceTheWindowIsUpWhenATrayIsThere()
    {
        QFETCH(bool, shown);
        const XEmbedTray xembed;
        QWidget window;
        window.resize(100, 100);
        PaintWatch paints(&window);
        TrayIcon tray(MainIcon(), &window);
        if (shown)
            window.show();
        QVERIFY(!tray.icon());
        QTRY_VERIFY(tray.icon());
        QCOMPARE(paints.painted, shown);
    }
};

int main(int argc, char* argv[]) { return runOnPrivateX<QApplication, TestTrayIcon>(argc, argv); }
#include "tst_trayicon.moc"
