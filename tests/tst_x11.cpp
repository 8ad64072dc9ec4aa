// SPDX-License-Identifier: MIT
// The X11 calls Qt does not make for us, on an X server of the test's own.
#include "placement.h"
#include "privatex.h"
#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QMargins>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// ICCCM's WM_HINTS: flags, input, initial_state and six more.
using Hints = std::array<std::uint32_t, 9>;
constexpr std::uint32_t kStateHint = 1U << 1;
constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;

// The window's WM_HINTS as the server holds them now.
std::optional<Hints> wmHints(QWidget& window)
{
    xcb_connection_t* c = x11Connection();
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c,
        xcb_get_property(c, 0, xcb_window_t(window.winId()), XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
            0, Hints().size()),
        nullptr));
    if (!reply || reply->format != 32)
        return std::nullopt;
    Hints hints {};
    std::memcpy(hints.data(), xcb_get_property_value(reply.get()),
        std::min<std::size_t>(
            std::size_t(xcb_get_property_value_length(reply.get())), sizeof hints));
    return hints;
}

// Sets a CARDINAL[] property of window's, as a window manager would; with no values, deletes it.
void setCardinals(xcb_window_t window, const char* name, const std::vector<std::uint32_t>& values)
{
    xcb_connection_t* c = x11Connection();
    const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    if (values.empty())
        xcb_delete_property(c, window, atom->atom);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom->atom, XCB_ATOM_CARDINAL, 32,
            std::uint32_t(values.size()), values.data());
    // A round trip, so that the change is there before the code under test asks.
    const XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The same, one value; -1 deletes the property.
void setCardinal(xcb_window_t window, const char* name, qint64 value)
{
    setCardinals(window, name,
        value >= 0 ? std::vector { std::uint32_t(value) } : std::vector<std::uint32_t> {});
}

xcb_window_t rootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(x11Connection())).data->root;
}

xcb_atom_t wmStateAtom()
{
    xcb_connection_t* c = x11Connection();
    const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen("WM_STATE")), "WM_STATE"), nullptr));
    return atom->atom;
}

// Sees the WM_STATE of a window change, as every client that watches it is told.
class WmStateSeen final : public QAbstractNativeEventFilter {
public:
    explicit WmStateSeen(xcb_window_t window)
        : window_(window)
        , atom_(wmStateAtom())
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            seen = seen || (notify->window == window_ && notify->atom == atom_);
        }
        return false;
    }

    bool seen = false;

private:
    xcb_window_t window_;
    xcb_atom_t atom_;
};

// Writes window's WM_STATE as a window manager does, unmapping it first unless mapped; whether
// the window heard it, by when it has also done what it does on hearing it.
[[nodiscard]] bool toldWmState(xcb_window_t window, std::uint32_t state, bool mapped)
{
    xcb_connection_t* c = x11Connection();
    WmStateSeen seen(window);
    if (!mapped)
        xcb_unmap_window(c, window);
    const xcb_atom_t atom = wmStateAtom();
    const std::array<std::uint32_t, 2> value { state, XCB_WINDOW_NONE };
    xcb_change_property(
        c, XCB_PROP_MODE_REPLACE, window, atom, atom, 32, value.size(), value.data());
    xcb_flush(c);
    if (!QTest::qWaitFor([&] { return seen.seen; }))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace

class TestX11 : public QObject {
    Q_OBJECT

private slots:
    void connectionIsQts()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        QVERIFY(x11Connection());
        QCOMPARE(x11Connection(), x11->connection());
    }

    void startNormalClearsTheIconicMark()
    {
        // Qt marks a window it minimises "start iconic", and the mark stays after a restore.
        QWidget window;
        window.showMinimized();
        QVERIFY(QTest::qWaitFor([&] {
            const auto hints = wmHints(window);
            return hints && (*hints)[0] & kStateHint && (*hints)[2] == kIconicState;
        }));
        window.hide();
        // Checked with a plain if, so that clang-tidy sees the checks before each use.
        const auto before = wmHints(window);
        if (!before)
            QFAIL("no WM_HINTS on the hidden window");

        startNormal(&window);
        const auto after = wmHints(window);
        if (!after)
            QFAIL("no WM_HINTS after startNormal");
        QCOMPARE((*after)[2], kNormalState);
        // Only the state changes; the input hint and the rest stay as Qt set them.
        Hints expected = *before;
        expected[2] = kNormalState;
        QCOMPARE(*after, expected);
    }

    void startNormalLeavesANormalWindowAlone()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.hide();
        const auto before = wmHints(window);
        QVERIFY(before);
        startNormal(&window);
        QCOMPARE(wmHints(window), before);
    }

    void onAnotherDesktop_data()
    {
        // What the window manager says: the window's desktop and the user's, -1 where it says
        // nothing.
        QTest::addColumn<qint64>("window");
        QTest::addColumn<qint64>("current");
        QTest::addColumn<bool>("another");

        QTest::newRow("the user's") << qint64(2) << qint64(2) << false;
        QTest::newRow("another") << qint64(1) << qint64(0) << true;
        QTest::newRow("every desktop") << qint64(0xFFFFFFFF) << qint64(3) << false;
        QTest::newRow("no desktops at all") << qint64(-1) << qint64(-1) << false;
        QTest::newRow("the window's not said") << qint64(-1) << qint64(1) << false;
        QTest::newRow("the user's not said") << qint64(1) << qint64(-1) << false;
    }

    void onAnotherDesktop()
    {
        QFETCH(qint64, window);
        QFETCH(qint64, current);
        QFETCH(bool, another);
        // Never shown: with no window manager here, the test plays its part.
        QWidget widget;
        setCardinal(xcb_window_t(widget.winId()), "_NET_WM_DESKTOP", window);
        setCardinal(rootWindow(), "_NET_CURRENT_DESKTOP", current);
        QCOMPARE(::onAnotherDesktop(&widget), another);
    }

    void followDeclinedMinimise_data()
    {
        // How the window manager answers Qt's request to minimise: the WM_STATE it writes, and
        // whether it leaves the window mapped.
        QTest::addColumn<std::uint32_t>("state");
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<bool>("minimised");

        QTest::newRow("declined, the window left as it is") << kNormalState << true << false;
        QTest::newRow("minimised") << kIconicState << false << true;
        QTest::newRow("called minimised, yet left on the screen") << kIconicState << true << true;
        QTest::newRow("unmapped, the state not yet told") << kNormalState << false << true;
    }

    void followDeclinedMinimise()
    {
        QFETCH(std::uint32_t, state);
        QFETCH(bool, mapped);
        QFETCH(bool, minimised);
        QWidget window;
        ::followDeclinedMinimise(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With no window manager here, the test plays one: it calls the window normal once it
        // is mapped, and then answers the request to minimise.
        const auto id = xcb_window_t(window.winId());
        QVERIFY(toldWmState(id, kNormalState, true));
        window.showMinimized();
        QVERIFY(window.isMinimized());
        QVERIFY(toldWmState(id, state, mapped));
        QCOMPARE(window.isMinimized(), minimised);
    }

    void frameExtents_data()
    {
        QTest::addColumn<std::vector<std::uint32_t>>("told");
        QTest::addColumn<std::optional<QMargins>>("extents");

        QTest::newRow("left, right, top, bottom")
            << std::vector<std::uint32_t> { 1, 2, 21, 4 } << std::optional(QMargins(1, 21, 2, 4));
        QTest::newRow("none") << std::vector<std::uint32_t> {} << std::optional<QMargins>();
        QTest::newRow("too few") << std::vector<std::uint32_t> { 1, 2, 21 }
                                 << std::optional<QMargins>();
    }

    void frameExtents()
    {
        QFETCH(std::vector<std::uint32_t>, told);
        QFETCH(std::optional<QMargins>, extents);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (!told.empty())
            setCardinals(xcb_window_t(window.winId()), "_NET_FRAME_EXTENTS", told);
        QCOMPARE(::frameExtents(&window), extents);
    }

    void fitsTheFrameTheWindowManagerToldOf()
    {
        // A window mapped anew may be exposed before Qt has heard of its frame; here Qt never
        // does, as no window manager runs, and only X is told.
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.frameGeometry(), window.geometry());
        const QMargins frame(1, 21, 1, 4);
        setCardinals(xcb_window_t(window.winId()), "_NET_FRAME_EXTENTS", { 1, 1, 21, 4 });
        const QRect area = window.screen()->availableGeometry();
        const QPoint corner(area.right() - 150, area.bottom() - 80);
        window.move(corner);
        QTRY_COMPARE(window.pos(), corner);
        fitOnScreen(&window);
        QTRY_VERIFY2(area.contains(window.geometry().marginsAdded(frame)),
            qPrintable(QStringLiteral("%1,%2").arg(window.x()).arg(window.y())));
    }

    void startNormalMakesNoWindowOfItsOwn()
    {
        // A window never shown has no X window yet; asking for its id would make one.
        QWidget window;
        startNormal(&window);
        QVERIFY(!window.windowHandle());
    }
};

int main(int argc, char* argv[]) { return runOnPrivateX<QApplication, TestX11>(argc, argv); }
#include "tst_x11.moc"
