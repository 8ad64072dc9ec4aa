// SPDX-License-Identifier: MIT
// One Quenlar a session, on the private session bus the test runs in: the first start claims
// the name and serves; a later one, a process of its own, hands over and ends, but only to an
// owner that answers, waiting for one still starting; otherwise it runs, and says why.
#include "singleinstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {

// Set in the environment of this test run again as a later start; names the application.
constexpr char kLaterStart[] = "QUENLAR_TEST_LATER_START";
// Set instead for a first start that claims, serves and runs until it is ended.
constexpr char kFirstStart[] = "QUENLAR_TEST_FIRST_START";
// Set with it for a first start that holds its thread this many seconds after claiming, as a
// start does that waits on a slow desktop before its event loop runs.
constexpr char kStartingSeconds[] = "QUENLAR_TEST_STARTING_SECONDS";
// How a later start ends.
enum Ending : std::uint8_t { Runs = 10, HandedOver = 11 };

// This test's program as a later start of appId, with the environment changed as given; what
// it says on stderr goes to said.
[[nodiscard]] int laterStart(const QString& appId, const QString& variable = {},
    const QString& value = {}, QByteArray* said = nullptr)
{
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kLaterStart), appId);
    if (!variable.isEmpty())
        environment.insert(variable, value);
    start.setProcessEnvironment(environment);
    QSignalSpy finished(&start, &QProcess::finished);
    // The running one answers from this event loop, which must go on meanwhile. A later start
    // waits on a live owner that does not answer for ten seconds.
    start.start(QCoreApplication::applicationFilePath(), {});
    if (!finished.wait(30000) || start.exitStatus() != QProcess::NormalExit)
        return -1;
    if (said)
        *said = start.readAllStandardError();
    return start.exitCode();
}

// Who holds the name when a later start comes.
enum class Owner : std::uint8_t {
    Quenlar, // a first start, serving
    FrozenQuenlar, // a first start in a process of its own, stopped with SIGSTOP
    StartingQuenlar, // a first start in a process of its own, its thread held for a while
    Silent, // a program whose Activate never answers
    NoActivate, // a program that owns the name and serves nothing
    Forbidden, // nobody: the bus's policy forbids owning the name
};

// Takes Activate calls and never answers them.
class SilentApplication : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public slots:
    void Activate(const QVariantMap& /*platformData*/) { setDelayedReply(true); }
};

// A session bus of the test's own whose policy forbids owning one name.
class ForbiddingBus {
public:
    [[nodiscard]] bool start(const QString& forbidden)
    {
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!dir_.isValid() || !file.open(QIODevice::WriteOnly))
            return false;
        file.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:path="
            + dir_.filePath(QStringLiteral("bus")).toUtf8()
            + "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/><deny own=\""
            + forbidden.toUtf8() + "\"/></policy></busconfig>\n");
        file.close();
        daemon_.start(QStringLiteral(QUENLAR_DBUS_DAEMON),
            { QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config });
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000))
            return false;
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        return !address_.isEmpty();
    }

    ForbiddingBus() = default;
    ~ForbiddingBus()
    {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    ForbiddingBus(const ForbiddingBus&) = delete;
    ForbiddingBus& operator=(const ForbiddingBus&) = delete;

    [[nodiscard]] QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// Ends a first start of the test's own, frozen or not.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGCONT);
    process.kill();
    process.waitForFinished();
}

QString ownerOf(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->serviceOwner(name).value();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run through dbus-run-session");
    }

    void firstStartClaimsTheName()
    {
        const QString appId = QStringLiteral("io.github.quenlar.TestFirst");
        SingleInstance instance(appId);
        QVERIFY(instance.claim());
        QCOMPARE(ownerOf(appId), QDBusConnection::sessionBus().baseService());
    }

    void laterStartHandsOver()
    {
        const QString appId = QStringLiteral("io.github.quenlar.TestHandOver");
        SingleInstance instance(appId);
        QSignalSpy requests(&instance, &SingleInstance::activateRequested);
        QVERIFY(instance.claim());
        instance.serve();

        QCOMPARE(laterStart(appId), int(HandedOver));
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(laterStart(appId), int(HandedOver));
        QTRY_COMPARE(requests.size(), 2);
        QCOMPARE(ownerOf(appId), QDBusConnection::sessionBus().baseService());
    }

    void laterStartHandsOverOnlyToAnOwnerThatAnswers_data()
    {
        QTest::addColumn<Owner>("owner");
        // Empty when the later start hands over; else what it says as it runs on its own.
        QTest::addColumn<QString>("says");

        const QString runs = QStringLiteral("; running without single-instance\n");
        const QString taken = QStringLiteral("quenlar: io\\.github\\.quenlar\\.TestOwner\\d is "
                                             "taken on the session bus, and its owner did not "
                                             "take over: ");
        QTest::newRow("a Quenlar") << Owner::Quenlar << QString();
        QTest::newRow("a Quenlar still starting") << Owner::StartingQuenlar << QString();
        QTest::newRow("a frozen Quenlar")
            << Owner::FrozenQuenlar << taken + QStringLiteral("Did not receive a reply.*") + runs;
        QTest::newRow("an owner that never answers")
            << Owner::Silent << taken + QStringLiteral("Did not receive a reply.*") + runs;
        QTest::newRow("an owner without Activate")
            << Owner::NoActivate << taken + QStringLiteral("No such object path.*") + runs;
        QTest::newRow("a policy that forbids owning")
            << Owner::Forbidden
            << QStringLiteral("quenlar: cannot own io\\.github\\.quenlar\\.TestOwner\\d on the "
                              "session bus: .*not allowed to own.*")
                + runs;
    }

    void laterStartHandsOverOnlyToAnOwnerThatAnswers()
    {
        QFETCH(Owner, owner);
        QFETCH(QString, says);
        // A name of each row's own: the test's connection keeps the names it has claimed.
        const QString appId = QStringLiteral("io.github.quenlar.TestOwner%1").arg(int(owner));
        const QString path = QStringLiteral("/io/github/quenlar/TestOwner%1").arg(int(owner));

        SingleInstance instance(appId);
        QProcess first;
        const auto stopFirst = qScopeGuard([&first] { stop(first); });
        SilentApplication silent;
        QDBusConnection other
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        const auto leave
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other")); });
        ForbiddingBus forbidding;
        QString variable;
        QString address;
        switch (owner) {
        case Owner::Quenlar:
            QVERIFY(instance.claim());
            instance.serve();
            break;
        case Owner::FrozenQuenlar:
        case Owner::StartingQuenlar: {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(kFirstStart), appId);
            // Longer than a later start waits for an answer before it asks whether the owner
            // is alive at all.
            if (owner == Owner::StartingQuenlar)
                environment.insert(QLatin1String(kStartingSeconds), QStringLiteral("3"));
            first.setProcessEnvironment(environment);
            first.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(first.waitForReadyRead(10000));
            QCOMPARE(first.readLine(), QByteArray("serving\n"));
            if (owner == Owner::FrozenQuenlar)
                QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
            break;
        }
        case Owner::Silent:
            QVERIFY(other.registerObject(path, &silent, QDBusConnection::ExportAllSlots));
            QVERIFY(other.registerService(appId));
            break;
        case Owner::NoActivate:
            QVERIFY(other.registerService(appId));
            break;
        case Owner::Forbidden:
            QVERIFY(forbidding.start(appId));
            variable = QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
            address = forbidding.address();
            break;
        }

        QByteArray said;
        const int ending = laterStart(appId, variable, address, &said);
        if (says.isEmpty()) {
            QCOMPARE(ending, int(HandedOver));
            // Qt may have its own warnings; the program has nothing to say.
            QVERIFY2(!said.contains("quenlar:"), said.constData());
        } else {
            QCOMPARE(ending, int(Runs));
            QVERIFY2(QRegularExpression(says).match(QString::fromUtf8(said)).hasMatch(),
                said.constData());
        }
    }

    void laterStartRunsOnceTheFirstHasGone()
    {
        const QString appId = QStringLiteral("io.github.quenlar.TestGone");
        QCOMPARE(laterStart(appId), int(Runs));
        QCOMPARE(laterStart(appId), int(Runs));
    }

    void runsWithoutASessionBus()
    {
        const QTemporaryDir nowhere;
        QCOMPARE(laterStart(QStringLiteral("io.github.quenlar.TestNoBus"),
                     QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + nowhere.filePath(QStringLiteral("bus"))),
            int(Runs));
    }

    void answersActivateAsFreedesktopNamesIt()
    {
        // As a launcher calls it, from another connection, at the id's path.
        const QString appId = QStringLiteral("io.github.quenlar.TestActivate");
        SingleInstance instance(appId);
        QSignalSpy requests(&instance, &SingleInstance::activateRequested);
        QVERIFY(instance.claim());
        instance.serve();

        QDBusConnection launcher = QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("launcher"));
        QDBusMessage activate = QDBusMessage::createMethodCall(appId,
            QStringLiteral("/io/github/quenlar/TestActivate"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        activate << QVariantMap { { QStringLiteral("desktop-startup-id"), QStringLiteral("x") } };
        QDBusPendingCallWatcher call(launcher.asyncCall(activate));
        QSignalSpy answered(&call, &QDBusPendingCallWatcher::finished);
        QVERIFY(answered.wait(5000));
        QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        QCOMPARE(requests.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher"));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (const QString appId = qEnvironmentVariable(kLaterStart); !appId.isEmpty())
        return SingleInstance(appId).claim() ? Runs : HandedOver;
    if (const QString appId = qEnvironmentVariable(kFirstStart); !appId.isEmpty()) {
        // As the program starts.
        SingleInstance instance(appId);
        instance.serve();
        if (!instance.claim())
            return HandedOver;
        std::printf("serving\n");
        std::fflush(stdout);
        QThread::sleep(qEnvironmentVariableIntValue(kStartingSeconds));
        return QCoreApplication::exec();
    }
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_singleinstance.moc"
