// SPDX-License-Identifier: MIT
#include "traywatch.h"

#include "x11.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRegularExpression>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kBus = QStringLiteral("org.freedesktop.DBus");
// How long a question the window waits for may take.
constexpr int kAnswerTimeoutMs = 2000;

// A Get of one of the watcher's properties.
QDBusMessage watcherProperty(const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kWatcher << name;
    // A watcher the bus could start would only answer for hosts that are not there yet.
    call.setAutoStartService(false);
    return call;
}

QDBusMessage hostQuestion()
{
    return watcherProperty(QStringLiteral("IsStatusNotifierHostRegistered"));
}

} // namespace

struct TrayWatch::FirstQuestions {
    std::optional<QDBusPendingCall> host;
    std::optional<xcb_get_selection_owner_cookie_t> owner;
};

TrayWatch::TrayWatch(QObject* parent)
    : QObject(parent)
    , firstQuestions_(std::make_unique<FirstQuestions>())
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &TrayWatch::askWatcher);
    // Both answers are needed before the window decides on its icon, as Qt asks the bus then
    // too. The bus question goes out first, and the X server answers while the bus does.
    watchBus(*firstQuestions_);
    watchX11(*firstQuestions_);
}

TrayWatch::~TrayWatch() = default;

bool TrayWatch::available() const
{
    readFirstAnswers();
    return xembedTray_ || statusNotifierHost_;
}

void TrayWatch::readFirstAnswers() const
{
    if (!firstQuestions_)
        return;
    const std::unique_ptr<FirstQuestions> owned = std::move(firstQuestions_);
    FirstQuestions& asked = *owned;
    if (asked.host) {
        asked.host->waitForFinished();
        const QDBusPendingReply<QDBusVariant> reply = *asked.host;
        statusNotifierHost_ = !reply.isError() && reply.value().variant().toBool();
        retryUnless(reply.error());
    }
    if (asked.owner) {
        const auto cookie = *asked.owner;
        const XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(x11Connection(), cookie, nullptr));
        xembedTray_ = reply && reply->owner != XCB_NONE;
    }
}

void TrayWatch::watchX11(FirstQuestions& questions)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;

    // The tray of the screen that $DISPLAY names, the one Qt opened.
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && roots.rem > 1; ++i)
        xcb_screen_next(&roots);
    const xcb_window_t root = roots.data->root;

    // XFixes wants its version asked before use (Qt has asked on this connection already); the
    // question goes with the atom's, and both come back in one round trip.
    const xcb_xfixes_query_version_cookie_t version
        = xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const xcb_intern_atom_cookie_t atomCookie
        = xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str());
    const XcbReply<xcb_xfixes_query_version_reply_t> versionReply(
        xcb_xfixes_query_version_reply(c, version, nullptr));
    const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, atomCookie, nullptr));
    if (!atom)
        return;
    xcb_xfixes_select_selection_input(c, root, atom->atom,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Asked after the events are selected, so no change of owner falls between the two.
    questions.owner = xcb_get_selection_owner(c, atom->atom);
    xcb_flush(c);

    trayAtom_ = atom->atom;
    xfixesEvent_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

bool TrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != xfixesEvent_)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection == trayAtom_)
        setPresent(xembedTray_, notify->owner != XCB_NONE);
    // Qt has its own use for selection events.
    return false;
}

void TrayWatch::watchBus(FirstQuestions& questions)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusServiceWatcher(kWatcher, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayWatch::askWatcher);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        retry_.stop();
        ownItems_.clear();
        unknownItems_.clear();
        refused_ = false;
        checkingMissed_ = false;
        setPresent(statusNotifierHost_, false);
    });
    // From whoever sends them: only a watcher does, and naming it would make Qt ask the bus who
    // owns the name, and wait for the answer.
    bus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"),
        this, SLOT(hostRegistered()));
    bus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostUnregistered"),
        this, SLOT(hostUnregistered()));
    bus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierItemRegistered"),
        this, SLOT(itemAdded(QString)));
    bus.connect(QString(), kWatcherPath, kWatcher, QStringLiteral("StatusNotifierItemUnregistered"),
        this, SLOT(itemRemoved(QString)));
    // With no watcher there, the bus itself says so at once.
    questions.host = bus.asyncCall(hostQuestion(), kAnswerTimeoutMs);
    // Not waited for: only Hide needs it, and Hide decides on what has come so far.
    readItems();
}

void TrayWatch::askWatcher()
{
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(hostQuestion()), this);
    connect(
        pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            const QDBusPendingReply<QDBusVariant> reply = *call;
            setPresent(statusNotifierHost_, !reply.isError() && reply.value().variant().toBool());
            // A watcher that answers has its items too: one that has just come, or Plasma's
            // kded once its object is there.
            if (!reply.isError())
                readItems(std::exchange(refused_, false));
            retryUnless(reply.error());
            call->deleteLater();
        });
}

bool TrayWatch::itemRegistered() const
{
    // Waits only if nothing has asked before: the icon's owner does when it is made.
    readFirstAnswers();
    return statusNotifierHost_ && !ownItems_.isEmpty();
}

void TrayWatch::readItems(bool checkMissed)
{
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(
            watcherProperty(QStringLiteral("RegisteredStatusNotifierItems"))),
        this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
        [this, checkMissed](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *call;
            if (reply.isError())
                return;
            // The list is the watcher's word now; its signals since come after it. Items already
            // known to be ours stay so without asking again.
            const QStringList items = reply.value().variant().toStringList();
            const QSet<QString> listed(items.cbegin(), items.cend());
            ownItems_.intersect(listed);
            unknownItems_ = listed - ownItems_;
            for (const QString& item : std::as_const(unknownItems_))
                askOwner(item);
            checkingMissed_ = checkingMissed_ || checkMissed;
            endMissedCheck();
        });
}

void TrayWatch::endMissedCheck()
{
    // Decided once every item listed is known to be this process's or not.
    if (!checkingMissed_ || !unknownItems_.isEmpty())
        return;
    checkingMissed_ = false;
    if (ownItems_.isEmpty() && statusNotifierHost_)
        emit itemMissed();
}

void TrayWatch::askOwner(const QString& item)
{
    // An item is named by its bus name, alone or followed by its object's path, which GNOME's
    // extension joins with an '@'; neither character can be part of a bus name.
    static const QRegularExpression end(QStringLiteral("[/@]"));
    QDBusMessage question
        = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus,
            QStringLiteral("GetConnectionUnixProcessID"));
    question << item.left(item.indexOf(end));
    auto* pending
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(question), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
        [this, item](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusPendingReply<uint> owner = *call;
            // An item unregistered meanwhile, or with the watcher gone, waits for this no more.
            if (unknownItems_.remove(item) && !owner.isError()
                && owner.value() == QCoreApplication::applicationPid())
                ownItems_.insert(item);
            endMissedCheck();
        });
}

void TrayWatch::retryUnless(const QDBusError& error) const
{
    // Plasma's kded takes the watcher's name before it has its object on the bus; until then
    // it answers UnknownObject, which says nothing about a tray. Only a watcher that is gone
    // (whose return the service watcher reports) ends the asking; the first question, which may
    // not start a watcher, hears that no one has the name.
    if (!error.isValid() || error.type() == QDBusError::ServiceUnknown
        || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        retryWait_ = kFirstRetry;
        return;
    }
    // A watcher that never gets there is asked less and less often.
    refused_ = true;
    retry_.start(retryWait_);
    retryWait_ = std::min(retryWait_ * 2, kLastRetry);
}

void TrayWatch::hostRegistered()
{
    retry_.stop();
    setPresent(statusNotifierHost_, true);
}

// Another host may still be there.
void TrayWatch::hostUnregistered() { askWatcher(); }

void TrayWatch::itemAdded(const QString& item)
{
    if (ownItems_.contains(item))
        return;
    unknownItems_.insert(item);
    askOwner(item);
}

void TrayWatch::itemRemoved(const QString& item)
{
    ownItems_.remove(item);
    unknownItems_.remove(item);
    endMissedCheck();
}

void TrayWatch::setPresent(bool& kind, bool present)
{
    // Whatever changed since, the first answers came before it.
    const bool before = available();
    kind = present;
    if (!before && available())
        emit appeared();
}
