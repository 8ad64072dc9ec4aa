// SPDX-License-Identifier: MIT
// A second start on a private session bus: it hands over only to a Quenlar that answers, and
// otherwise runs on its own and says why.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <csignal>

namespace {

const QString kAppId = QStringLiteral("io.github.quenlar.Quenlar");

// Who holds the name when the second copy starts.
enum class Owner {
    Quenlar, // a running Quenlar
    FrozenQuenlar, // a running Quenlar, stopped with SIGSTOP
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

// A session bus of the test's own, with the usual session policy, or one that forbids owning
// the program's name.
class PrivateBus {
public:
    [[nodiscard]] bool start(bool forbidOwning)
    {
        if (!dir_.isValid())
            return false;
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><auth>EXTERNAL</auth>"
            "<listen>unix:path="
            + dir_.filePath(QStringLiteral("bus")).toUtf8()
            + "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow "
              "eavesdrop=\"true\"/>"
              "<allow own=\"*\"/>"
            + (forbidOwning ? "<deny own=\"" + kAppId.toUtf8() + "\"/>" : QByteArray())
            + "</policy></busconfig>\n");
        file.close();
        daemon_.start(QStringLiteral(QUENLAR_DBUS_DAEMON),
            { QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config });
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000))
            return false;
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        return !address_.isEmpty();
    }

    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
        daemon_.kill();
        daemon_.waitForFinished();
    }
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The test's own connection, on which it plays the owners that are not Quenlar.
    [[nodiscard]] QDBusConnection peer() const
    {
        return QDBusConnection::connectToBus(address_, QStringLiteral("peer"));
    }

    // A Quenlar started on this bus, offscreen.
    void startQuenlar(QProcess& process) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUENLAR_PROGRAM), {});
    }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// Ends a Quenlar started by the test, frozen or not.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGCONT);
    process.kill();
    process.waitForFinished();
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void handsOverOnlyToAQuenlarThatAnswers_data()
    {
        QTest::addColumn<Owner>("owner");
        // Empty when the second copy hands over and ends; else what it says before it runs.
        QTest::addColumn<QString>("says");

        const QString runs = QStringLiteral("; running without single-instance");
        const QString taken = QStringLiteral("is taken on the session bus, and its owner did not "
                                             "take over: ");
        QTest::newRow("a Quenlar") << Owner::Quenlar << QString();
        QTest::newRow("a frozen Quenlar")
            << Owner::FrozenQuenlar << taken + QStringLiteral(".*") + runs;
        QTest::newRow("an owner that never answers")
            << Owner::Silent << taken + QStringLiteral(".*") + runs;
        QTest::newRow("an owner without Activate")
            << Owner::NoActivate << taken + QStringLiteral("No such object path.*") + runs;
        QTest::newRow("a policy that forbids owning") << Owner::Forbidden
                                                      << QStringLiteral("cannot own ") + kAppId
                + QStringLiteral(".*not allowed to own.*") + runs;
    }

    void handsOverOnlyToAQuenlarThatAnswers()
    {
        QFETCH(Owner, owner);
        QFETCH(QString, says);

        PrivateBus bus;
        QVERIFY(bus.start(owner == Owner::Forbidden));
        QDBusConnection peer = bus.peer();
        QVERIFY(peer.isConnected());

        QProcess first;
        const auto stopFirst = qScopeGuard([&first] { stop(first); });
        SilentApplication silent;
        switch (owner) {
        case Owner::Quenlar:
        case Owner::FrozenQuenlar:
            bus.startQuenlar(first);
            QTRY_VERIFY_WITH_TIMEOUT(peer.interface()->isServiceRegistered(kAppId), 10000);
            if (owner == Owner::FrozenQuenlar)
                QCOMPARE(::kill(pid_t(first.processId()), SIGSTOP), 0);
            break;
        case Owner::Silent:
            QVERIFY(peer.registerObject(QStringLiteral("/io/github/quenlar/Quenlar"), &silent,
                QDBusConnection::ExportAllSlots));
            QVERIFY(peer.registerService(kAppId));
            break;
        case Owner::NoActivate:
            QVERIFY(peer.registerService(kAppId));
            break;
        case Owner::Forbidden:
            break;
        }

        QProcess second;
        const auto stopSecond = qScopeGuard([&second] { stop(second); });
        QByteArray said;
        connect(&second, &QProcess::readyReadStandardError, this,
            [&] { said += second.readAllStandardError(); });
        bus.startQuenlar(second);
        if (says.isEmpty()) {
            QVERIFY(second.waitForFinished(5000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            // Qt may have its own warnings; the program has nothing to say.
            QVERIFY2(!said.contains("quenlar:"), said.constData());
            return;
        }
        const QRegularExpression saying(says);
        QTRY_VERIFY2_WITH_TIMEOUT(
            saying.match(QString::fromUtf8(said)).hasMatch(), said.constData(), 10000);
        // It goes on: the message is all that tells it from a Quenlar with the name.
        QTest::qWait(500);
        QCOMPARE(second.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
