// SPDX-License-Identifier: MIT
#include "formtest.h"
#include "mainicon.h"
#include "scriptedserver.h"
#include "unit1.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

namespace {

// For a window that never refreshes: its first tick is 10 s away, past the test's end.
const std::string kNowhere = "http://127.0.0.1:9/band/bnd.dat";

} // namespace

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void laidOutAsDesigned()
    {
        TForm1 form(kNowhere);
        QCOMPARE(Form1, &form);
        QCOMPARE(form.windowTitle(), QStringLiteral("Quenlar"));
        QCOMPARE(form.pos(), QPoint(474, 463));
        QCOMPARE(form.size(), QSize(299, 139));
        QCOMPARE(form.windowIcon().availableSizes(), MainIcon().availableSizes());

        const struct {
            const char* name;
            QRect geometry;
            const char* caption;
        } captions[] = {
            { "Label1", { 14, 23, 113, 19 }, "Today's Usage" },
            { "Label3", { 14, 48, 189, 19 }, "Computed Monthly Max" },
            { "Label5", { 14, 71, 182, 19 }, "Current Monthly Usage" },
            { "Button1", { 208, 104, 75, 25 }, "Loading" },
        };
        for (const auto& c : captions) {
            const auto* widget = form.findChild<QWidget*>(QLatin1String(c.name));
            QVERIFY2(widget, c.name);
            QCOMPARE(widget->geometry(), c.geometry);
            QCOMPARE(text(form, c.name), QLatin1String(c.caption));
        }
        QCOMPARE(shown(form), kStarting);

        // The button is the first stop, and the only one, in the tab chain.
        QList<QWidget*> tabStops;
        for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain()) {
            if (w->focusPolicy() & Qt::TabFocus)
                tabStops.append(w);
        }
        QCOMPARE(tabStops, QList<QWidget*> { form.findChild<QPushButton*>() });
    }

    void firstRefreshComesOneIntervalAfterStart()
    {
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        const auto* timer = form.findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 10000);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(timer->remainingTime() > 9000);
        QTest::qWait(200);
        QCOMPARE(server.connections, 0);
        QCOMPARE(shown(form), kStarting);
    }

    void showsTheReportsFigures()
    {
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        QVERIFY(refresh(form));
        QCOMPARE(shown(form), kGood);

        // Value labels take just the room their text needs, on their captions' lines.
        for (const auto& [name, origin] : { std::pair { "Label2", QPoint(136, 24) },
                 { "Label4", QPoint(216, 48) }, { "Label6", QPoint(208, 72) } }) {
            const auto* label = form.findChild<QLabel*>(QLatin1String(name));
            QCOMPARE(label->pos(), origin);
            QCOMPARE(label->size(), label->sizeHint());
        }

        QVERIFY(refresh(form));
        QCOMPARE(server.connections, 2);
        QCOMPARE(shown(form), kGood);
    }

    void failedRefreshChangesNothing_data()
    {
        QTest::addColumn<Behaviour>("failure");
        // How many refreshes fail before the first good report.
        QTest::addColumn<int>("first");

        QTest::newRow("404") << Behaviour("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                             << 2;
        QTest::newRow("twelve fields")
            << Behaviour(ok("f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11")) << 2;
        QTest::newRow("empty body") << Behaviour(ok("")) << 2;
        QTest::newRow("over 1 MiB") << Behaviour(ok(QByteArray((1 << 20) + 1, ' '))) << 2;
        QTest::newRow("ten 503s first")
            << Behaviour("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n") << 10;
    }

    void failedRefreshChangesNothing()
    {
        QFETCH(Behaviour, failure);
        QFETCH(int, first);
        const QByteArray other = "0 1 2 3 4 5 500 7 1 MiB 10 2 MiB";
        QList<Behaviour> script(first, failure);
        script << ok(kReport) << failure << failure << ok(other);
        ScriptedServer server(script);
        TForm1 form(server.url());

        // "Loading" until the first success, however many refreshes fail before it.
        for (int i = 0; i < first; ++i)
            QVERIFY(refresh(form));
        QCOMPARE(shown(form), kStarting);
        QVERIFY(refresh(form));
        QCOMPARE(shown(form), kGood);
        // The last good figures stay through failures, and a good report replaces them at once.
        QVERIFY(refresh(form));
        QVERIFY(refresh(form));
        QCOMPARE(shown(form), kGood);
        QVERIFY(refresh(form));
        QCOMPARE(shown(form),
            QStringList({ QStringLiteral("1 MiB"), QStringLiteral("500 GiB"),
                QStringLiteral("2 MiB"), QStringLiteral("Hide") }));
        QCOMPARE(server.connections, first + 4);
    }

    void refreshesNeverOverlap()
    {
        ScriptedServer server({ Behaviour::silent() });
        TForm1 form(server.url());
        QSignalSpy spy(&form, &TForm1::refreshFinished);
        form.Timer1Timer();
        QTRY_COMPARE(server.connections, 1);
        form.Timer1Timer();
        form.Timer1Timer();
        QTest::qWait(300);
        QCOMPARE(server.connections, 1);
        QCOMPARE(spy.size(), 0);

        // Once the stuck fetch has given up, the next tick fetches again.
        server.script = { ok(kReport) };
        QVERIFY(spy.wait(15000));
        form.Timer1Timer();
        QTRY_COMPARE(shown(form), kGood);
        QCOMPARE(server.connections, 2);
    }

    void buttonWithoutTrayMinimisesAndRefreshGoesOn()
    {
        // Offscreen there is no tray, as on a desktop without one: hidden, the window could not
        // come back, so the button minimises it. With a tray it hides (end-to-end tests).
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // Whatever the button says, "Loading" included.
        QTest::mouseClick(form.findChild<QPushButton*>(), Qt::LeftButton);
        QVERIFY(form.isVisible());
        QVERIFY(form.isMinimized());
        QVERIFY(form.findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());

        // A refresh while minimised fills the labels; they are there when the window comes back.
        QVERIFY(refresh(form));
        QSystemTrayIcon* tray = trayIcon(form)->icon();
        emit tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!form.isMinimized());
        QCOMPARE(shown(form), kGood);
    }

    void trayBringsTheWindowBack_data()
    {
        QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
        QTest::addColumn<bool>("shows");

        QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
        QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
        QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << false;
        QTest::newRow("menu request") << QSystemTrayIcon::Context << false;
    }

    void trayBringsTheWindowBack()
    {
        QFETCH(QSystemTrayIcon::ActivationReason, reason);
        QFETCH(bool, shows);
        TForm1 form(kNowhere);
        QSystemTrayIcon* tray = trayIcon(form)->icon();

        emit tray->activated(reason);
        QCOMPARE(form.isVisible(), shows);
        // Never a toggle: a second activation leaves a shown window shown.
        emit tray->activated(reason);
        QCOMPARE(form.isVisible(), shows);

        form.showMinimized();
        emit tray->activated(reason);
        QCOMPARE(form.isMinimized(), !shows);
    }

    void trayMenuShowsAndQuits()
    {
        TForm1 form(kNowhere);
        QSystemTrayIcon* tray = trayIcon(form)->icon();
        QVERIFY(tray->contextMenu());
        const QList<QAction*> actions = tray->contextMenu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Show"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("Quit"));

        actions.at(0)->trigger();
        QVERIFY(form.isVisible());
        QTimer::singleShot(0, actions.at(1), &QAction::trigger);
        QCOMPARE(QApplication::exec(), 0);
    }

    void refreshesTellTheTray_data()
    {
        // One letter a refresh: g a good report, f a failed fetch, s a report too short to show.
        QTest::addColumn<QString>("runs");
        // How the tooltip's last line starts: while fresh, the month's share, with no time.
        QTest::addColumn<QString>("status");
        // Whether the tray shows the stale icon.
        QTest::addColumn<bool>("stale");

        const QString share = QStringLiteral("22 % of the computed monthly maximum");
        QTest::newRow("failures before the first report")
            << QStringLiteral("fsff") << QStringLiteral("Waiting for the first report from ")
            << false;
        QTest::newRow("a good report") << QStringLiteral("fsg") << share << false;
        QTest::newRow("two failures since") << QStringLiteral("gfs") << share << false;
        QTest::newRow("three failures since")
            << QStringLiteral("gfss") << QStringLiteral("No new report since ") << true;
        QTest::newRow("good again") << QStringLiteral("gsfsg") << share << false;
    }

    void refreshesTellTheTray()
    {
        QFETCH(QString, runs);
        QFETCH(QString, status);
        QFETCH(bool, stale);
        QList<Behaviour> script;
        for (const QChar run : runs) {
            script << (run == u'g' ? ok(kReport)
                    : run == u's'  ? ok("a b c d e f g h i j k l")
                                   : QByteArray("HTTP/1.1 500 No\r\n\r\n"));
        }
        ScriptedServer server(script);
        TForm1 form(server.url());
        const qint64 windowIcon = form.windowIcon().cacheKey();
        QSystemTrayIcon* tray = trayIcon(form)->icon();
        for (qsizetype i = 0; i < runs.size(); ++i)
            QVERIFY(refresh(form));

        const QString toolTip = tray->toolTip();
        QCOMPARE(toolTip, form.usage().toolTip());
        QVERIFY2(toolTip.section(u'\n', -1).startsWith(status), qPrintable(toolTip));
        // The window itself only ever shows the last good figures, under its own icon.
        QCOMPARE(shown(form), runs.contains(u'g') ? kGood : kStarting);
        QCOMPARE(form.windowIcon().cacheKey(), windowIcon);

        // The menu holds the tooltip's lines, but the program's name, above Show and Quit; before
        // the first report, nothing but those two.
        QStringList menu;
        for (const QAction* action : tray->contextMenu()->actions()) {
            menu << action->text();
            // The figures are text to read, not commands.
            if (!action->isSeparator())
                QCOMPARE(
                    action->isEnabled(), action->text() == u"Show" || action->text() == u"Quit");
        }
        QStringList expected = toolTip.split(u'\n').mid(1);
        if (!form.usage().hasReport())
            expected.clear();
        else
            expected << QString();
        QCOMPARE(menu, expected << QStringLiteral("Show") << QStringLiteral("Quit"));
        // The tray's icon says what the last line says.
        const QString appId = QGuiApplication::desktopFileName();
        const QIcon shownIcon = stale ? ThemedStaleIcon(appId) : ThemedIcon(appId);
        QCOMPARE(tray->icon().pixmap(16).toImage(), shownIcon.pixmap(16).toImage());
    }

    // A report byte for byte the last good one changes nothing: no label is set or resized, and
    // the tray's tooltip, menu and icon stay as they are. Whatever a refresh would write is
    // overwritten here first, so that anything it wrote would show.
    void unchangedReportTouchesNothing_data()
    {
        // Refreshes after the first good report: r the same report, f a failed one.
        QTest::addColumn<QString>("runs");
        QTest::newRow("the same report") << QStringLiteral("rr");
        QTest::newRow("failures short of stale") << QStringLiteral("ff");
        QTest::newRow("the same report after failures") << QStringLiteral("ffrff");
    }

    void unchangedReportTouchesNothing()
    {
        QFETCH(QString, runs);
        QList<Behaviour> script { ok(kReport) };
        for (const QChar run : runs)
            script << (run == u'r' ? ok(kReport) : QByteArray("HTTP/1.1 500 No\r\n\r\n"));
        ScriptedServer server(script);
        TForm1 form(server.url());
        TrayIcon* tray = trayIcon(form);
        QVERIFY(refresh(form));
        QCOMPARE(shown(form), kGood);
        QSystemTrayIcon* icon = tray->icon();
        const QList<QAction*> menu = icon->contextMenu()->actions();
        QCOMPARE(menu.size(), 7);

        const QString marked = QStringLiteral("marked");
        QLabel* today = form.findChild<QLabel*>(QStringLiteral("Label2"));
        today->setText(marked);
        today->resize(1, 1);
        form.findChild<QPushButton*>()->setText(marked);
        icon->setToolTip(marked);
        menu.first()->setText(marked);
        icon->setIcon(QIcon());
        const QDateTime firstCame = form.usage().lastReportAt();

        for (qsizetype i = 0; i < runs.size(); ++i)
            QVERIFY(refresh(form));
        QCOMPARE(today->text(), marked);
        QCOMPARE(today->size(), QSize(1, 1));
        QCOMPARE(text(form, "Button1"), marked);
        QCOMPARE(icon->toolTip(), marked);
        QCOMPARE(icon->contextMenu()->actions(), menu);
        QCOMPARE(menu.first()->text(), marked);
        QVERIFY(icon->icon().isNull());
        // The state still knows that the same report came, and that the failures ended (when it
        // came, the usage state's own test checks).
        QCOMPARE(form.usage().failuresInARow(), runs.endsWith(u'r') ? 0 : 2);
        QVERIFY(form.usage().lastReportAt() >= firstCame);
        QCOMPARE(server.connections, runs.size() + 1);
    }

    // Stale, then the same report again: the tray shows the figures as fresh, and the window is
    // left alone, its figures being those it shows already.
    void sameReportEndsStaleness()
    {
        const QByteArray failed = "HTTP/1.1 500 No\r\n\r\n";
        ScriptedServer server({ ok(kReport), failed, failed, failed, ok(kReport) });
        TForm1 form(server.url());
        TrayIcon* tray = trayIcon(form);
        QSystemTrayIcon* icon = tray->icon();
        for (int i = 0; i < 4; ++i)
            QVERIFY(refresh(form));
        QVERIFY(icon->toolTip().contains(u"No new report since"));
        const QList<QAction*> stale = icon->contextMenu()->actions();
        QCOMPARE(stale.size(), 8);
        QLabel* today = form.findChild<QLabel*>(QStringLiteral("Label2"));
        today->setText(QStringLiteral("marked"));

        QVERIFY(refresh(form));
        QCOMPARE(icon->toolTip(), form.usage().toolTip());
        QVERIFY(!icon->toolTip().contains(u"No new report since"));
        // The stale line goes; the figures' items stay the same objects.
        const QList<QAction*> fresh = icon->contextMenu()->actions();
        QCOMPARE(fresh.size(), 7);
        QCOMPARE(fresh.mid(0, 4), stale.mid(0, 4));
        const QString appId = QGuiApplication::desktopFileName();
        QCOMPARE(icon->icon().pixmap(16).toImage(), ThemedIcon(appId).pixmap(16).toImage());
        QCOMPARE(today->text(), QStringLiteral("marked"));
    }

    // A report with other figures changes the menu's items in place: Show and Quit, and the
    // items whose text stays, are the same objects.
    void newFiguresChangeTheMenuInPlace()
    {
        ScriptedServer server({ ok(kReport), ok("0 1 2 3 4 5 400.00 7 3.47 GiB 10 88 GiB") });
        TForm1 form(server.url());
        QSystemTrayIcon* icon = trayIcon(form)->icon();
        QVERIFY(refresh(form));
        const QList<QAction*> before = icon->contextMenu()->actions();
        QStringList texts;
        for (const QAction* action : before)
            texts << action->text();
        QVERIFY(refresh(form));
        QCOMPARE(icon->contextMenu()->actions(), before);
        QCOMPARE(before[0]->text(), texts[0]);
        QCOMPARE(before[1]->text(), texts[1]);
        QCOMPARE(before[2]->text(), QStringLiteral("Current Monthly Usage: \u206888 GiB\u2069"));
        QCOMPARE(before[3]->text(), QStringLiteral("22 % of the computed monthly maximum"));
    }

    void closingEndsTheProgram()
    {
        TForm1 form(kNowhere);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(text(form, "Button1"), QStringLiteral("Loading"));
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
