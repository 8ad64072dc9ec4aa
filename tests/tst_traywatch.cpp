// SPDX-License-Identifier: MIT
// Trays coming and going, of both kinds: an XEmbed tray on an X server of the test's own, and a
// scripted StatusNotifierWatcher on the private session bus the test runs in.
#include "privatex.h"
#include "scriptedwatcher.h"
#include "traywatch.h"
#include "x11.h"
#include "xembedtray.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <memory>
#include <string_view>

namespace {

// Counts the X server's news of the tray selection's owner as Qt hands it to the native event
// filters. Once counted, every filter has had it, the watch's too; the watch asked for it.
class TrayOwnerNews final : public QAbstractNativeEventFilter {
public:
    TrayOwnerNews()
    {
        xcb_connection_t* c = x11Connection();
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        event_ = xfixes ? xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY : 0;
        constexpr std::string_view name = "_NET_SYSTEM_TRAY_S0";
        const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr));
        selection_ = atom ? atom->atom : XCB_NONE;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~TrayOwnerNews() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    TrayOwnerNews(const TrayOwnerNews&) = delete;
    TrayOwnerNews& operator=(const TrayOwnerNews&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (eventType == "xcb_generic_event_t" && event_ != 0
            && (event->response_type & 0x7f) == event_
            && reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection
                == selection_)
            ++count;
        return false;
    }

    int count = 0;

private:
    unsigned int event_ = 0;
    xcb_atom_t selection_ = XCB_NONE;
};

// Waits until this process has heard everything the watcher has sent so far: on the watch's
// connection, the reply to a question comes after the signals sent before it.
[[nodiscard]] bool heardTheWatcherSoFar()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherName, kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherName << QStringLiteral("IsStatusNotifierHostRegistered");
    QDBusPendingCallWatcher reply(QDBusConnection::sessionBus().asyncCall(get));
    QSignalSpy finished(&reply, &QDBusPendingCallWatcher::finished);
    return finished.wait(5000) && !reply.isError();
}

} // namespace

class TestTrayWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run through dbus-run-session");
    }

    void followsAnXEmbedTray()
    {
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(watch.watchesX11());
        QVERIFY(!watch.available());

        auto tray = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);
        // A new owner of the selection is the same tray still there.
        tray->take();
        tray->leave();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 1);

        // Back again, and gone with its whole connection.
        tray->take();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
        tray.reset();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void seesAnXEmbedTrayThereAtStart()
    {
        XEmbedTray tray;
        QTRY_VERIFY(TrayWatch().available());
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(watch.available());
        tray.leave();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 0);
    }

    void followsAStatusNotifierHost()
    {
        ScriptedWatcher watcher;
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(!watch.available());

        // A watcher with no host is no tray.
        QVERIFY(watcher.start(false));
        watcher.hostRegisters();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);
        // A second host, and one of two going, change nothing.
        watcher.hostRegisters();
        watcher.hostUnregisters(true);
        watcher.hostUnregisters();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 1);

        watcher.hostRegisters();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void followsAWatcherThatRestarts()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(true));
        // Asked at once, while the decision on the icon is being made.
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        QVERIFY(watch.available());

        QVERIFY(watcher.stop());
        QTRY_VERIFY(!watch.available());
        // Restarted, it already has its host; then the host goes and comes back.
        QVERIFY(watcher.start(true));
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);
        watcher.hostUnregisters();
        QTRY_VERIFY(!watch.available());
        watcher.hostRegisters();
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void waitsForTheWatchersObject_data()
    {
        QTest::addColumn<bool>("nameBeforeStart");
        QTest::newRow("name before the start") << true;
        QTest::newRow("name after the start") << false;
    }

    // Plasma 6's kded takes the watcher's name before it has its object on the bus: the first
    // questions fail, and say nothing about a tray.
    void waitsForTheWatchersObject()
    {
        QFETCH(bool, nameBeforeStart);
        ScriptedWatcher watcher;
        if (nameBeforeStart)
            QVERIFY(watcher.startNameFirst(true));
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        if (!nameBeforeStart)
            QVERIFY(watcher.startNameFirst(true));
        // Time for the watch to ask, and be refused, before the object is there.
        QTest::qWait(600);
        QVERIFY(!watch.available());
        QVERIFY(watcher.exportObject());
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 1);

        // Restarted the same way.
        QVERIFY(watcher.stop());
        QTRY_VERIFY(!watch.available());
        QVERIFY(watcher.startNameFirst(true));
        QTest::qWait(600);
        QVERIFY(watcher.exportObject());
        QTRY_VERIFY(watch.available());
        QCOMPARE(appeared.size(), 2);
    }

    void followsTheItemsOfThisProcess_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("a bus name alone") << QStringLiteral("%1");
        QTest::newRow("a bus name and a path") << QStringLiteral("%1/StatusNotifierItem");
        QTest::newRow("as GNOME's extension names it")
            << QStringLiteral("%1@/org/ayatana/NotificationItem/quenlar");
    }

    // From the watcher's signals alone, once its list is read as it comes.
    void followsTheItemsOfThisProcess()
    {
        QFETCH(QString, form);
        // A bus name of this process, as Qt's item has one; the bus daemon's stands for another
        // program's item.
        const QDBusConnection own
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("item"));
        const auto release
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("item")); });
        const QString ours = form.arg(own.baseService());
        const QString theirs = form.arg(QStringLiteral("org.freedesktop.DBus"));
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(true));
        TrayWatch watch;
        QVERIFY(heardAllSoFar());
        QVERIFY(!watch.itemRegistered());
        const int asked = watcher.questions();

        watcher.itemRegisters(theirs);
        QVERIFY(heardAllSoFar());
        QVERIFY(!watch.itemRegistered());
        watcher.itemRegisters(ours);
        QTRY_VERIFY(watch.itemRegistered());
        watcher.itemUnregisters(theirs);
        QVERIFY(heardAllSoFar());
        QVERIFY(watch.itemRegistered());
        watcher.itemUnregisters(ours);
        QVERIFY(heardAllSoFar());
        QVERIFY(!watch.itemRegistered());
        watcher.itemRegisters(ours);
        QTRY_VERIFY(watch.itemRegistered());
        QCOMPARE(watcher.questions(), asked);

        // Gone with its item; back with it already registered, as after a restart.
        QVERIFY(watcher.stop());
        QTRY_VERIFY(!watch.itemRegistered());
        QVERIFY(watcher.start(true, { ours }));
        QTRY_VERIFY(watch.itemRegistered());
        // Plasma 6's kded: its name first, its list only once its object is there.
        QVERIFY(watcher.startNameFirst(true));
        QVERIFY(heardAllSoFar());
        QVERIFY(!watch.itemRegistered());
        watcher.setItems({ theirs, ours });
        QVERIFY(watcher.exportObject());
        QTRY_VERIFY(watch.itemRegistered());
    }

    void saysWhenAReturningWatcherMissedTheItem_data()
    {
        QTest::addColumn<bool>("nameFirst");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("missed");
        // Qt's own registration may still be on its way: registering again would list the item
        // twice (GNOME's extension).
        QTest::newRow("a watcher that answers at once") << false << false << false;
        QTest::newRow("name first, the item listed") << true << true << false;
        // Plasma 6's kded: Qt registered while it could not answer.
        QTest::newRow("name first, the item lost") << true << false << true;
    }

    void saysWhenAReturningWatcherMissedTheItem()
    {
        QFETCH(bool, nameFirst);
        QFETCH(bool, listed);
        QFETCH(bool, missed);
        const QDBusConnection own
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("item"));
        const auto release
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("item")); });
        const QStringList items { listed ? own.baseService()
                                         : QStringLiteral("org.freedesktop.DBus") };
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(true, items));
        TrayWatch watch;
        QSignalSpy itemMissed(&watch, &TrayWatch::itemMissed);
        QTRY_VERIFY(watch.itemRegistered() == listed && watch.available());
        QVERIFY(heardAllSoFar());

        QVERIFY(watcher.stop());
        QTRY_VERIFY(!watch.available());
        if (nameFirst) {
            QVERIFY(watcher.startNameFirst(true));
            // Time for the watch to ask, and be refused, before the object is there.
            QTest::qWait(600);
            watcher.setItems(items);
            QVERIFY(watcher.exportObject());
        } else {
            QVERIFY(watcher.start(true, items));
        }
        QTRY_VERIFY(watch.available());
        // The answer, then the list it brings, then the owners of the items listed.
        QVERIFY(heardAllSoFar());
        QVERIFY(heardAllSoFar());
        QTRY_COMPARE(itemMissed.size(), missed ? 1 : 0);
        QCOMPARE(watch.itemRegistered(), listed);
    }

    void oneTrayOfEitherKindIsEnough()
    {
        ScriptedWatcher watcher;
        QVERIFY(watcher.start(false));
        TrayWatch watch;
        QSignalSpy appeared(&watch, &TrayWatch::appeared);
        const TrayOwnerNews news;
        auto tray = std::make_unique<XEmbedTray>();
        QTRY_VERIFY(watch.available());
        watcher.hostRegisters();
        // The host's news comes over the bus and the tray's over X: with both at once either may
        // come first, and the tray leaving first would make a second appearance. So the watch
        // has heard the host before the tray leaves, and the tray leaving before it is asked.
        QVERIFY(heardTheWatcherSoFar());
        const int heard = news.count;
        tray->leave();
        QTRY_VERIFY(news.count > heard);
        QVERIFY(watch.available());
        watcher.hostUnregisters();
        QTRY_VERIFY(!watch.available());
        QCOMPARE(appeared.size(), 1);
    }
};

int main(int argc, char* argv[])
{
    return runOnPrivateX<QGuiApplication, TestTrayWatch>(argc, argv);
}
#include "tst_traywatch.moc"
