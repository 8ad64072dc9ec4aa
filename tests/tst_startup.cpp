// SPDX-License-Identifier: MIT
// What start-up settles before Qt asks the desktop, on the private session bus the test runs
// in: the accessibility bus's launcher, played by a process of the test's own that answers,
// answers with an error, or never answers.
#include "startup.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

constexpr char kAlwaysOn[] = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
// Set in the environment of this test run again as the launcher; says how it answers.
constexpr char kLauncher[] = "QUENLAR_TEST_LAUNCHER";
const QString kLauncherName = QStringLiteral("org.a11y.Bus");

// How the launcher answers a read of its status.
enum class Launcher : std::uint8_t {
    None, // nobody holds its name
    Answers, // accessibility is on
    Fails, // an error, at once
    Silent, // takes the call and never answers
};

// The launcher's object: every call to it is answered as the row says.
class LauncherObject final : public QDBusVirtualObject {
public:
    explicit LauncherObject(QString how)
        : how_(std::move(how))
    {
    }
    QString introspect(const QString& /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (how_ == u"answers")
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
        else if (how_ == u"fails")
            connection.send(message.createErrorReply(QDBusError::UnknownProperty, how_));
        return true;
    }

private:
    const QString how_;
};

[[nodiscard]] bool launcherThere()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kLauncherName).value();
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run through dbus-run-session");
    }

    void init() { qunsetenv(kAlwaysOn); }

    void accessibilityWaitsOnlyForALauncherThatAnswers_data()
    {
        QTest::addColumn<Launcher>("launcher");
        QTest::addColumn<bool>("toldBefore");
        // Whether Qt may ask the launcher itself, as it does, blocking.
        QTest::addColumn<bool>("answered");

        QTest::newRow("no launcher") << Launcher::None << false << true;
        QTest::newRow("a launcher that answers") << Launcher::Answers << false << true;
        QTest::newRow("a launcher that answers with an error") << Launcher::Fails << false << true;
        QTest::newRow("a launcher that never answers") << Launcher::Silent << false << false;
        // Qt then asks the launcher nothing it waits for, nor does start-up.
        QTest::newRow("a silent launcher, Qt told already") << Launcher::Silent << true << true;
    }

    void accessibilityWaitsOnlyForALauncherThatAnswers()
    {
        QFETCH(Launcher, launcher);
        QFETCH(bool, toldBefore);
        QFETCH(bool, answered);

        // The row before's launcher has gone with its process.
        QTRY_VERIFY(!launcherThere());
        QProcess standIn;
        const auto stop = qScopeGuard([&standIn] {
            standIn.kill();
            standIn.waitForFinished();
        });
        if (launcher != Launcher::None) {
            static const char* const how[] = { "", "answers", "fails", "silent" };
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(
                QLatin1String(kLauncher), QLatin1String(how[static_cast<std::uint8_t>(launcher)]));
            standIn.setProcessEnvironment(environment);
            standIn.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(standIn.waitForReadyRead(10000));
            QCOMPARE(standIn.readLine(), QByteArray("serving\n"));
        }
        if (toldBefore)
            qputenv(kAlwaysOn, "1");

        QCOMPARE(settleAccessibility(500), answered);
        QCOMPARE(qEnvironmentVariableIsSet(kAlwaysOn), toldBefore || !answered);
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (const QString how = qEnvironmentVariable(kLauncher); !how.isEmpty()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        LauncherObject object(how);
        if (!bus.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &object)
            || !bus.registerService(kLauncherName))
            return 1;
        std::printf("serving\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
