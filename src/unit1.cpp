// SPDX-License-Identifier: MIT
#include "unit1.h"
#include "ui_unit1.h"

#include "httpfetch.h"
#include "mainicon.h"
#include "placement.h"
#include "trayicon.h"
#include "x11.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdint>

using namespace std::chrono_literals;

TForm1* Form1 = nullptr;

namespace {

constexpr auto kRefreshInterval = 10s;
// Where the window has always opened; it is not centred.
constexpr QPoint kPlacement { 474, 463 };
// Today's figure, then the month's, then the maximum: the order in which a refresh has always
// written them, indexes into kFigures.
constexpr std::array<std::size_t, kFigures.size()> kShowOrder { 0, 2, 1 };

} // namespace

TForm1::TForm1(std::string reportUrl, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , Timer1(new QTimer(this))
    , reportUrl_(std::move(reportUrl))
    , usage_(reportUrl_)
{
    ui->setupUi(this);
    move(kPlacement);
    // There, unless the screen is too small for it at its scale.
    keepOnScreen(this);
    // The .ui says where the labels stand; their captions come from the figures' table, which
    // the tooltip lists too.
    for (std::size_t i = 0; i < kFigures.size(); ++i) {
        const Figure& figure = kFigures[i];
        findChild<QLabel*>(QLatin1String(figure.captionLabel))
            ->setText(QLatin1String(figure.caption));
        values_[i] = findChild<QLabel*>(QLatin1String(figure.valueLabel));
    }
    // The window shows the built-in icon; the tray takes the icon theme's for the application's
    // id where the theme has one, so a theme (or a panel's symbolic look) can restyle it.
    setWindowIcon(MainIcon());
    TrayIcon1 = new TrayIcon(ThemedIcon(QGuiApplication::desktopFileName()), this);
    // Named like the .ui's widgets: the tests find them all by name.
    Timer1->setObjectName(QStringLiteral("Timer1"));
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->showUsage(usage_);
    Timer1->setInterval(kRefreshInterval);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(TrayIcon1, &TrayIcon::showRequested, this, &TForm1::TrayIcon1Click);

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

void TForm1::Button1Click()
{
    // Hidden with no icon in a tray, nothing on screen could bring it back.
    if (TrayIcon1->hasTray())
        Form1->hide();
    else
        Form1->showMinimized();
}

void TForm1::TrayIcon1Click()
{
    // Wayland has no request to bring a minimised window back, and Qt is not told when the
    // compositor minimises one; under XWayland a compositor may minimise a window yet keep it
    // mapped and focused, so that mapping it again does nothing (weston). A window shown but
    // minimised or not active may be off the screen, and mapped anew it comes back in front.
    if (Form1->isVisible() && (Form1->isMinimized() || !Form1->isActiveWindow()))
        Form1->hide();
    if (!Form1->isVisible())
        startNormal(Form1);
    Form1->setWindowState(Form1->windowState() & ~Qt::WindowMinimized);
    Form1->show();
    Form1->raise();
    Form1->activateWindow();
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
    bool updated = false;
    try {
        if (body && usage_.hasReport() && *body == ReportText) {
            // The very report shown already: only when it came is news, and nothing is redrawn.
            usage_.reportRepeated(QDateTime::currentDateTime());
            updated = true;
        } else if (body) {
            std::vector<std::string> fields = SplitOnSpace(*body);
            vnstat report = ComposeReport(fields);
            // Kept only once it is known to be good: a repeat is told from the last good one.
            ReportText = *body;
            ReportFields = std::move(fields);
            const std::uint64_t shown = usage_.revision();
            usage_.reportArrived(std::move(report), QDateTime::currentDateTime());
            if (usage_.revision() != shown) {
                for (const std::size_t i : kShowOrder) {
                    values_[i]->setText(usage_.text(kFigures[i]));
                    values_[i]->adjustSize();
                }
                ui->Button1->setText(QStringLiteral("Hide"));
            }
            updated = true;
        }
    } catch (...) { // NOLINT(bugprone-empty-catch)
        // A report too short to compose, or any other throw, is just a failed refresh: the
        // state records it below. There is nothing more to do with it.
    }
    if (!updated)
        usage_.refreshFailed();
    TrayIcon1->showUsage(usage_);
    emit refreshFinished();
}
