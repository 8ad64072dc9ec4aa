// SPDX-License-Identifier: MIT
// One Quenlar a session, on the private session bus the test runs in: the first start claims
// the name and serves; a later one, a process of its own, hands over and ends.
#include "singleinstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <cstdint>

namespace {

// Set in the environment of this test run again as a later start; names the application.
constexpr char kLaterStart[] = "QUENLAR_TEST_LATER_START";
// How a later start ends.
enum Ending : std::uint8_t { Runs = 10, HandedOver = 11 };

// This test's program as a later start of appId, with the environment changed as given.
[[nodiscard]] int laterStart(
    const QString& appId, const QString& variable = {}, const QString& value = {})
{
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kLaterStart), appId);
    if (!variable.isEmpty())
        environment.insert(variable, value);
    start.setProcessEnvironment(environment);
    QSignalSpy finished(&start, &QProcess::finished);
    // The running one answers from this event loop, which must go on meanwhile.
    start.start(QCoreApplication::applicationFilePath(), {});
    if (!finished.wait(10000) || start.exitStatus() != QProcess::NormalExit)
        return -1;
    return start.exitCode();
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
        QCOMPARE(requests.size(), 1);
        QCOMPARE(laterStart(appId), int(HandedOver));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(ownerOf(appId), QDBusConnection::sessionBus().baseService());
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
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_singleinstance.moc"
