// SPDX-License-Identifier: MIT
// The tray icon waits for a tray before Qt makes its icon, then keeps that one icon, with the
// tooltip it was last told and its menu; on an X server of the test's own and a private bus.
#include "mainicon.h"
#include "privatex.h"
#include "scriptedwatcher.h"
#include "trayicon.h"
#include "traywatch.h"
#include "usagestate.h"
#include "xembedtray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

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

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT

private slots:
    // First of all: Qt settles on XEmbed or StatusNotifierItem once a process, with its first
    // icon, and this one needs the latter.
    void toolTipReachesTheHostOnlyWhenItChanges()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(true));
        QDBusConnection host
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
        SignalCount newToolTip;
        QVERIFY(host.connect(QString(), QStringLiteral("/StatusNotifierItem"),
            QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewToolTip"), &newToolTip,
            SLOT(heard())));

        QWidget window;
        TrayIcon tray(MainIcon(), &window);
        QVERIFY(tray.icon());
        UsageState usage;
        tray.showUsage(usage);
        QTRY_VERIFY(!watcher.item().isEmpty());
        const QString item = watcher.item();
        QVERIFY(heardAllSoFar(host, item));
        const int first = newToolTip.count;
        QVERIFY(first > 0);

        // Most refreshes bring the same text, and the host hears nothing of them.
        usage.refreshFailed();
        tray.showUsage(usage);
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(newToolTip.count, first);
        usage.reportArrived(ComposeReport(SplitOnSpace("0 1 2 3 4 5 6 7 8 9 10 11 12")),
            QDateTime(QDate::currentDate(), QTime(14, 5)));
        tray.showUsage(usage);
        QVERIFY(heardAllSoFar(host, item));
        QCOMPARE(newToolTip.count, first + 1);
        QCOMPARE(tray.icon()->toolTip(), usage.toolTip());
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
    }

    void waitsForATrayThenKeepsItsIcon()
    {
        QWidget window;
        TrayIcon tray(MainIcon(), &window);
        UsageState usage;
        tray.showUsage(usage);
        QVERIFY(!tray.hasTray());
        QVERIFY(!tray.icon());

        const TrayWatch* watch = tray.findChild<TrayWatch*>();
        auto xembed = std::make_unique<XEmbedTray>();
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
        xembed = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(watch->available());
        QCOMPARE(tray.findChildren<QSystemTrayIcon*>(), QList { icon });
        QCOMPARE(icon->toolTip(), usage.toolTip());
    }

    void madeAtOnceWhenATrayIsThere()
    {
        const XEmbedTray xembed;
        QWidget window;
        QTRY_VERIFY(TrayIcon(MainIcon(), &window).icon());
        TrayIcon tray(MainIcon(), &window);
        QVERIFY(tray.icon());
    }
};

int main(int argc, char* argv[]) { return runOnPrivateX<QApplication, TestTrayIcon>(argc, argv); }
#include "tst_trayicon.moc"
