// SPDX-License-Identifier: MIT
#include "unit1.h"
#include "ui_unit1.h"

#include "httpfetch.h"
#include "mainicon.h"
#include "traywatch.h"
#include "x11.h"

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

TForm1* Form1 = nullptr;

namespace {

constexpr auto kRefreshInterval = 10s;
// Failed refreshes in a row after which the tooltip says the figures are old.
constexpr int kStaleAfter = 3;
// Where the window has always opened; it is not centred.
constexpr QPoint kPlacement { 474, 463 };

// Report bytes are UTF-8 text; anything else turns into U+FFFD rather than failing.
void showValue(QLabel* label, const std::string& value)
{
    label->setText(QString::fromUtf8(value.data(), qsizetype(value.size())));
    label->adjustSize();
}

// Hours and minutes as the user's locale writes them; Qt's short format for the C locale alone
// has seconds too.
QString shortTime(QTime time)
{
    const QLocale locale;
    return locale.language() == QLocale::C ? time.toString(QStringLiteral("HH:mm"))
                                           : locale.toString(time, QLocale::ShortFormat);
}

// Some trays read a tooltip as Pango markup, others show it as it is; without these characters
// report text reads the same on all of them. The window shows it unchanged.
QString withoutMarkup(QString text)
{
    return text.replace(QLatin1Char('<'), QChar(0x2039))
        .replace(QLatin1Char('>'), QChar(0x203A))
        .remove(QLatin1Char('&'));
}

} // namespace

TForm1::TForm1(std::string reportUrl, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , Timer1(new QTimer(this))
    , trayMenu_(new QMenu(this))
    , trays_(new TrayWatch(this))
    , reportUrl_(std::move(reportUrl))
{
    ui->setupUi(this);
    move(kPlacement);
    setWindowIcon(MainIcon());
    // Named like the .ui's widgets, as TrayIcon1 is: the tests find them all by name.
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kRefreshInterval);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    // Some trays deliver no clicks at all, only this menu, so it can show the window too.
    trayMenu_->addAction(tr("Show"), this, &TForm1::TrayIcon1Click);
    trayMenu_->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    // Qt settles on XEmbed or StatusNotifierItem once, when the icon is made: made before any
    // tray is there, it would never reach a StatusNotifierItem host that starts later, as
    // Plasma's may at login. So on X11 the icon waits for a tray of either kind.
    connect(trays_, &TrayWatch::appeared, this, &TForm1::createTrayIcon);
    if (trays_->available() || !trays_->watchesX11())
        createTrayIcon();

    Form1 = this;
    FormCreate();
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    Timer1->start();
    // The .ui keeps the caption the button has once figures are shown; until then it says so.
    ui->Button1->setText(QStringLiteral("Loading"));
}

QString TForm1::trayToolTip() const
{
    // A first line of our own keeps Qt from taking report text for markup.
    QStringList lines { QStringLiteral("Quenlar") };
    if (lastReportAt_.isNull()) {
        lines << QStringLiteral("Waiting for the first report");
    } else {
        const std::pair<QLabel*, QLabel*> figures[] = { { ui->Label1, ui->Label2 },
            { ui->Label3, ui->Label4 }, { ui->Label5, ui->Label6 } };
        for (const auto& [caption, value] : figures)
            lines << caption->text() + QStringLiteral(": ") + withoutMarkup(value->text());
        const QString at = shortTime(lastReportAt_);
        lines << (failedSince_ >= kStaleAfter ? QStringLiteral("No new report since %1")
                                              : QStringLiteral("Updated %1"))
                     .arg(at);
    }
    return lines.join(QLatin1Char('\n'));
}

void TForm1::createTrayIcon()
{
    if (TrayIcon1)
        return;
    TrayIcon1 = new QSystemTrayIcon(MainIconForTray(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(trayToolTip());
    TrayIcon1->setContextMenu(trayMenu_);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, &TForm1::trayActivated);
    // Docks now, and again whenever a tray of the kind Qt chose comes back.
    TrayIcon1->show();
}

void TForm1::Button1Click()
{
    // Hidden with no tray, nothing on screen could bring it back.
    if (trays_->available())
        Form1->hide();
    else
        Form1->showMinimized();
}

void TForm1::TrayIcon1Click()
{
    if (!Form1->isVisible())
        startNormal(Form1);
    Form1->setWindowState(Form1->windowState() & ~Qt::WindowMinimized);
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
}

void TForm1::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Some trays send only a double click for what the user meant as one.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        TrayIcon1Click();
}

void TForm1::Timer1Timer()
{
    if (fetch_)
        return;
    fetch_ = new HttpFetch(this);
    connect(fetch_, &HttpFetch::finished, this, &TForm1::reportFetched);
    fetch_->get(reportUrl_);
}

void TForm1::reportFetched(const std::optional<std::string>& body)
{
    fetch_->deleteLater();
    fetch_ = nullptr;

    // A failed refresh, whatever the reason, leaves the window as it was until the next tick.
    bool shown = false;
    try {
        if (body) {
            ReportText = *body;
            ReportFields = SplitOnSpace(ReportText);
            LastReport = ComposeReport(ReportFields);
            showValue(ui->Label2, LastReport.TodayUsage);
            showValue(ui->Label6, LastReport.MonthUsage);
            showValue(ui->Label4, LastReport.MonthlyMax);
            ui->Button1->setText(QStringLiteral("Hide"));
            shown = true;
        }
    } catch (...) {
    }
    if (shown) {
        lastReportAt_ = QTime::currentTime();
        failedSince_ = 0;
    } else {
        ++failedSince_;
    }
    // Most refreshes bring the same text; trays hear of it only when it changes.
    if (TrayIcon1) {
        const QString toolTip = trayToolTip();
        if (toolTip != TrayIcon1->toolTip())
            TrayIcon1->setToolTip(toolTip);
    }
    emit refreshFinished();
}
