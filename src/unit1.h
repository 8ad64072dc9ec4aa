// SPDX-License-Identifier: MIT
#pragma once

#include "report.h"
#include "usagestate.h"

#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HttpFetch;
class QLabel;
class QTimer;
class TrayIcon;

namespace Ui {
class TForm1;
}

// The one window: three usage figures under their captions, and a button. Its components and
// handlers keep a form designer's names, kind + number (Label1, Button1, Timer1, Timer1Timer),
// on purpose: the .ui, the figures' table and the tests find them by these names.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    // reportUrl: where each refresh fetches the usage report.
    explicit TForm1(std::string reportUrl, QWidget* parent = nullptr);
    ~TForm1() override;

    // The figures it shows and how fresh they are.
    [[nodiscard]] const UsageState& usage() const { return usage_; }

public slots:
    // One refresh: fetch the report, then show its figures. Does nothing while the previous
    // fetch is still under way, so refreshes never overlap.
    void Timer1Timer();
    // Puts the window away; the refresh and the tray icon go on. With no tray to bring it back
    // it is minimised instead.
    void Button1Click();
    // Brings the window back and to the front. Never hides it.
    void TrayIcon1Click();

signals:
    // A refresh has ended, whether the window changed or not.
    void refreshFinished();

private:
    void FormCreate();
    void reportFetched(const std::optional<std::string>& body);
    // Writes the figures into their labels, the window wide enough for them within its
    // screen, and elided past that.
    void fitFigures();

    std::unique_ptr<Ui::TForm1> ui;
    QTimer* Timer1;
    TrayIcon* TrayIcon1;
    // Made once: a refresh makes no Qt objects.
    HttpFetch* fetch_;
    // The value label of each of kFigures, in its order.
    std::array<QLabel*, kFigures.size()> values_ {};
    // Whether the allocator may hold a large report's memory.
    bool largeReportHeld_ = false;
    const std::string reportUrl_;
    UsageState usage_;
    // The window's size in its layout, the least it ever has.
    QSize layoutSize_;
    // The width the figures last asked of the window.
    int fittedWidth_ = 0;

    // Nothing reads these two; they keep the last good report as fetched and the fields the
    // figures are made from (the first kComposedFields of its cut), next to those figures, so
    // a debugger shows all of the window's state.
    std::string ReportText;
    std::vector<std::string> ReportFields;
};

// The application's window, set while it exists.
extern TForm1* Form1;
