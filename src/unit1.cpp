// SPDX-License-Identifier: MIT
#include "unit1.h"
#include "ui_unit1.h"

#include "httpfetch.h"
#include "mainicon.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

TForm1* Form1 = nullptr;

namespace {

constexpr auto kRefreshInterval = 10s;
// Where the window has always opened; it is not centred.
constexpr QPoint kPlacement { 474, 463 };

// Report bytes are UTF-8 text; anything else turns into U+FFFD rather than failing.
void showValue(QLabel* label, const std::string& value)
{
    label->setText(QString::fromUtf8(value.data(), qsizetype(value.size())));
    label->adjustSize();
}

} // namespace

TForm1::TForm1(std::string reportUrl, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , Timer1(new QTimer(this))
    , TrayIcon1(new QSystemTrayIcon(this))
    , reportUrl_(std::move(reportUrl))
{
    ui->setupUi(this);
    move(kPlacement);
    // One icon for the window and the tray.
    setWindowIcon(MainIcon());
    TrayIcon1->setIcon(windowIcon());
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kRefreshInterval);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(QStringLiteral("Quenlar"));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, &TForm1::trayActivated);
    // Some trays deliver no clicks at all, only this menu, so it can show the window too.
    auto* menu = new QMenu(this);
    menu->addAction(tr("Show"), this, &TForm1::TrayIcon1Click);
    menu->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    TrayIcon1->setContextMenu(menu);
    // Docks now, or as soon as a tray appears.
    TrayIcon1->show();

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
    ui->Button1->setText(QStringLiteral("Loading"));
}

void TForm1::Button1Click() { Form1->hide(); }

void TForm1::TrayIcon1Click()
{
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
    try {
        if (body) {
            ReportText = *body;
            ReportFields = SplitOnSpace(ReportText);
            LastReport = ComposeReport(ReportFields);
            showValue(ui->Label2, LastReport.TodayUsage);
            showValue(ui->Label6, LastReport.MonthUsage);
            showValue(ui->Label4, LastReport.MonthlyMax);
            ui->Button1->setText(QStringLiteral("Hide"));
            // A first line of our own keeps Qt from taking report text for markup.
            TrayIcon1->setToolTip(
                QStringLiteral("Quenlar\n%1: %2\n%3: %4\n%5: %6")
                    .arg(ui->Label1->text(), ui->Label2->text(), ui->Label3->text(),
                        ui->Label4->text(), ui->Label5->text(), ui->Label6->text()));
        }
    } catch (...) {
    }
    emit refreshFinished();
}
