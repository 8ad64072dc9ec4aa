// SPDX-License-Identifier: MIT
#include "unit1.h"
#include "ui_unit1.h"

#include "httpfetch.h"
#include "mainicon.h"
#include "placement.h"
#include "trayicon.h"
#include "x11.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include <chrono>
#include <cstdint>

#include <malloc.h>

using namespace std::chrono_literals;

TForm1* Form1 = nullptr;

namespace {

constexpr auto kRefreshInterval = 10s;
// A report this large leaves megabytes in the allocator once handled.
constexpr std::size_t kLargeReport = std::size_t { 256 } * 1024;
// Where the window has always opened; it is not centred.
constexpr QPoint kPlacement { 474, 463 };
// Today's figure, then the month's, then the maximum: the order in which a refresh has always
// written them, indexes into kFigures.
constexpr std::array<std::size_t, kFigures.size()> kShowOrder { 0, 2, 1 };
// The room the layout leaves right of the button, kept right of a figure that widens the window.
constexpr int kRightMargin = 16;

// text as label shows it in room pixels: all of it, or as much as fits and an ellipsis.
QString elided(const QLabel& label, const QString& text, int room)
{
    const QFontMetrics metrics = label.fontMetrics();
    return metrics.horizontalAdvance(text) <= room ? text
                                                   : metrics.elidedText(text, Qt::ElideRight, room);
}

} // namespace

TForm1::TForm1(std::string reportUrl, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , Timer1(new QTimer(this))
    , fetch_(new HttpFetch(this))
    , reportUrl_(std::move(reportUrl))
    , usage_(reportUrl_)
{
    ui->setupUi(this);
    layoutSize_ = size();
    fittedWidth_ = width();
    move(kPlacement);
    // There, unless the screen is too small for it at its scale; and kept on it.
    keepOnScreen(this);
    // Hide with no tray minimises; a window manager may leave the window as it is.
    followDeclinedMinimise(this);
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
    connect(fetch_, &HttpFetch::finished, this, &TForm1::reportFetched);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(TrayIcon1, &TrayIcon::showRequested, this, &TForm1::TrayIcon1Click);
    // A screen grown or shrunk has room for more of a long figure, or less.
    connect(screen(), &QScreen::availableGeometryChanged, this, &TForm1::fitFigures);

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
    // Mapped anew, a window left on another virtual desktop comes to the user's; Qt may still
    // count it active there, since a window manager need not take its focus when it leaves.
    if (Form1->isVisible()
        && (Form1->isMinimized() || !Form1->isActiveWindow() || onAnotherDesktop(Form1)))
        Form1->hide();
    // Mapped anew, the window is fitted onto the screen once its frame is back around it
    // (keepOnScreen); one that stays mapped is fitted here.
    const bool mapped = Form1->isVisible();
    if (!mapped)
        startNormal(Form1);
    Form1->setWindowState(Form1->windowState() & ~Qt::WindowMinimized);
    Form1->show();
    if (mapped)
        fitOnScreen(Form1);
    Form1->raise();
    Form1->activateWindow();
}

void TForm1::Timer1Timer()
{
    // Ignored while the last refresh's fetch is under way.
    fetch_->get(reportUrl_);
}

void TForm1::reportFetched(const std::optional<std::string>& body)
{
    // A failed refresh, whatever the reason, leaves the window as it was until the next tick.
    bool updated = false;
    try {
        if (body && usage_.hasReport() && *body == ReportText) {
            // The very report shown already: only when it came is news, and nothing is redrawn.
            usage_.reportRepeated(QDateTime::currentDateTimeUtc());
            updated = true;
        } else if (body) {
            // The fields the figures are made from, not the hundreds of thousands a report
            // under the cap can hold: they would cost far more than the report itself.
            std::vector<std::string> fields = SplitOnSpace(*body, kComposedFields);
            vnstat report = ComposeReport(fields);
            // Kept only once it is known to be good: a repeat is told from the last good one.
            // The last text goes before this one is copied, at its own size, so a large report
            // costs its size and no more.
            std::string().swap(ReportText);
            ReportText = *body;
            ReportFields = std::move(fields);
            const std::uint64_t shown = usage_.revision();
            usage_.reportArrived(std::move(report), QDateTime::currentDateTimeUtc());
            if (usage_.revision() != shown) {
                fitFigures();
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
    // The allocator keeps what a large report freed, for the next one to reuse; once reports
    // are small again it is given back, after the fetch has let go of the body too.
    if (body) {
        const bool large = body->size() >= kLargeReport;
        if (largeReportHeld_ && !large)
            QTimer::singleShot(0, this, [] { malloc_trim(0); });
        largeReportHeld_ = large;
    }
    TrayIcon1->showUsage(usage_);
    emit refreshFinished();
}

void TForm1::fitFigures()
{
    // The layout has room for figures of about 12 characters; a longer one widens the window,
    // up to the width of the screen's available area, past which it is elided.
    const int margins = frameGeometry().width() - width();
    const int widest
        = std::max(layoutSize_.width(), screen()->availableGeometry().width() - margins);
    int wanted = layoutSize_.width();
    for (std::size_t i = 0; i < kFigures.size(); ++i) {
        const int length = values_[i]->fontMetrics().horizontalAdvance(usage_.text(kFigures[i]));
        wanted = std::max(wanted, values_[i]->x() + length + kRightMargin);
    }
    // A width the user gave the window stays until the figures need another.
    const int fitted = std::min(wanted, widest);
    if (fitted != fittedWidth_) {
        fittedWidth_ = fitted;
        resize(fitted, height());
        fitOnScreen(this);
    }
    // The labels are written here alone, in the order a refresh has always written them.
    for (const std::size_t i : kShowOrder) {
        QLabel* label = values_[i];
        const QString full = usage_.text(kFigures[i]);
        const QString shown = elided(*label, full, fitted - kRightMargin - label->x());
        if (label->text() != shown) {
            label->setText(shown);
            label->adjustSize();
        }
        // A screen reader still reads the whole figure, as the tray's tooltip shows it. The
        // label has no tooltip of its own: Qt would take markup in a report for rich text there.
        if (const QString name = shown == full ? QString() : full; label->accessibleName() != name)
            label->setAccessibleName(name);
    }
}
