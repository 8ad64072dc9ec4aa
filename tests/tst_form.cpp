// SPDX-License-Identifier: MIT
#include "formtest.h"
#include "mainicon.h"
#include "scriptedserver.h"
#include "unit1.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

namespace {

QString text(const TForm1& form, const char* name)
{
    const auto* widget = form.findChild<QWidget*>(QLatin1String(name));
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    return QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Today's usage, monthly maximum, monthly usage, button.
QStringList shown(const TForm1& form)
{
    return { text(form, "Label2"), text(form, "Label4"), text(form, "Label6"),
        text(form, "Button1") };
}

const QStringList kGood { QStringLiteral("3.47 GiB"), QStringLiteral("400.00 GiB"),
    QStringLiteral("87.20 GiB"), QStringLiteral("Hide") };
const QStringList kStarting { QString(), QString(), QString(), QStringLiteral("Loading") };

} // namespace

class TestForm : public QObject {
    Q_OBJECT

private slots:
    void laidOutAsDesigned()
    {
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        QCOMPARE(Form1, &form);
        QCOMPARE(form.windowTitle(), QStringLiteral("Quenlar"));
        QCOMPARE(form.pos(), QPoint(474, 463));
        QCOMPARE(form.size(), QSize(299, 139));
        const QList<QSize> iconSizes { { 16, 16 }, { 32, 32 }, { 48, 48 }, { 64, 64 }, { 128, 128 },
            { 256, 256 } };
        QCOMPARE(MainIcon().availableSizes(), iconSizes);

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
        for (auto* label : form.findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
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
        refresh(form);
        QCOMPARE(shown(form), kGood);

        // Value labels take just the room their text needs, on their captions' lines.
        for (const auto& [name, origin] : { std::pair { "Label2", QPoint(136, 24) },
                 { "Label4", QPoint(216, 48) }, { "Label6", QPoint(208, 72) } }) {
            const auto* label = form.findChild<QLabel*>(QLatin1String(name));
            QCOMPARE(label->pos(), origin);
            QCOMPARE(label->size(), label->sizeHint());
        }

        refresh(form);
        QCOMPARE(server.connections, 2);
        QCOMPARE(shown(form), kGood);
    }

    void showsReportTextLiterally_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("markup") << QByteArray(
            "a b c d e f <img&nbsp;src=x> h <b>1</b> &amp; k <i>2</i> <br>GiB")
                                << QStringList { QStringLiteral("<b>1</b> &amp;"),
                                       QStringLiteral("<img&nbsp;src=x> GiB"),
                                       QStringLiteral("<i>2</i> <br>GiB"), QStringLiteral("Hide") };
        QTest::newRow("utf-8 and invalid bytes")
            << QByteArray("a b c d e f 2\xc3\xa9 h 1\xff x k \xe2\x82\xac GiB\n")
            << QStringList { QStringLiteral("1\uFFFD x"), QStringLiteral("2\u00e9 GiB"),
                   QStringLiteral("\u20ac GiB\n"), QStringLiteral("Hide") };
    }

    void showsReportTextLiterally()
    {
        QFETCH(QByteArray, report);
        QFETCH(QStringList, expected);
        ScriptedServer server({ ok(report) });
        TForm1 form(server.url());
        refresh(form);
        QCOMPARE(shown(form), expected);
    }

    void failedRefreshChangesNothing_data()
    {
        QTest::addColumn<ScriptedServer::Reply>("failure");

        QTest::newRow("404") << ScriptedServer::Reply(
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        QTest::newRow("twelve fields")
            << ScriptedServer::Reply(ok("f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11"));
        QTest::newRow("empty body") << ScriptedServer::Reply(ok(""));
        QTest::newRow("over 1 MiB") << ScriptedServer::Reply(ok(QByteArray((1 << 20) + 1, ' ')));
    }

    void failedRefreshChangesNothing()
    {
        QFETCH(ScriptedServer::Reply, failure);
        const QByteArray other = "0 1 2 3 4 5 500 7 1 MiB 10 2 MiB";
        ScriptedServer server({ failure, failure, ok(kReport), failure, failure, ok(other) });
        TForm1 form(server.url());

        // "Loading" until the first success, however many refreshes fail before it.
        refresh(form);
        refresh(form);
        QCOMPARE(shown(form), kStarting);
        refresh(form);
        QCOMPARE(shown(form), kGood);
        // The last good figures stay through failures, and a good report replaces them at once.
        refresh(form);
        refresh(form);
        QCOMPARE(shown(form), kGood);
        refresh(form);
        QCOMPARE(shown(form),
            QStringList({ QStringLiteral("1 MiB"), QStringLiteral("500 GiB"),
                QStringLiteral("2 MiB"), QStringLiteral("Hide") }));
        QCOMPARE(server.connections, 6);
    }

    void refreshesNeverOverlap()
    {
        ScriptedServer server({ ScriptedServer::Reply {} });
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

    void buttonHidesAndRefreshGoesOn()
    {
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* tray = form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
        QVERIFY(tray && tray->isVisible());

        // Hides whatever the button says, "Loading" included.
        QTest::mouseClick(form.findChild<QPushButton*>(), Qt::LeftButton);
        QVERIFY(!form.isVisible());
        QVERIFY(tray->isVisible());
        QVERIFY(form.findChild<QTimer*>(QStringLiteral("Timer1"))->isActive());

        // A refresh while hidden fills the labels; they are there when the window comes back.
        refresh(form);
        emit tray->activated(QSystemTrayIcon::Trigger);
        QVERIFY(form.isVisible());
        QCOMPARE(shown(form), kGood);

        QTest::mouseClick(form.findChild<QPushButton*>(), Qt::LeftButton);
        QVERIFY(!form.isVisible());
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
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        auto* tray = form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));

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
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        auto* tray = form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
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

    void trayToolTipFollowsTheFigures_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("report") << kReport
                                << QStringLiteral("Quenlar\nToday's Usage: 3.47 GiB\n"
                                                  "Computed Monthly Max: 400.00 GiB\n"
                                                  "Current Monthly Usage: 87.20 GiB");
        QTest::newRow("markup stays text")
            << QByteArray("<b>a</b> b c d e f <h1>6</h1> h <i>8</i> 9 k <img> <br>\n")
            << QStringLiteral("Quenlar\nToday's Usage: <i>8</i> 9\n"
                              "Computed Monthly Max: <h1>6</h1> GiB\n"
                              "Current Monthly Usage: <img> <br>\n");
    }

    void trayToolTipFollowsTheFigures()
    {
        QFETCH(QByteArray, report);
        QFETCH(QString, toolTip);
        ScriptedServer server({ ScriptedServer::Reply("HTTP/1.1 500 No\r\n\r\n"), ok(report) });
        TForm1 form(server.url());
        auto* tray = form.findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
        QCOMPARE(tray->toolTip(), QStringLiteral("Quenlar"));
        refresh(form);
        QCOMPARE(tray->toolTip(), QStringLiteral("Quenlar"));
        refresh(form);
        QCOMPARE(tray->toolTip(), toolTip);
        QVERIFY(!Qt::mightBeRichText(tray->toolTip()));
    }

    void closingEndsTheProgram()
    {
        ScriptedServer server({ ok(kReport) });
        TForm1 form(server.url());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(text(form, "Button1"), QStringLiteral("Loading"));
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
