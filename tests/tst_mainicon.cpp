// SPDX-License-Identifier: MIT
#include "config.h"
#include "mainicon.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

// What Qt's own engine makes of the same files: the pixels the icon must give. artwork: the
// files' prefix, MAINICON or STALEICON.
QIcon qtsOwn(const QString& artwork)
{
    QIcon icon;
    for (const int size : IconSizes)
        icon.addFile(
            QStringLiteral(":/rendered/%1-%2.png").arg(artwork).arg(size), QSize(size, size));
    return icon;
}

} // namespace

// An icon theme of the test's own, searched alone, so icons installed on the machine stay out.
class TestMainIcon : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(themes_.isValid());
        const QString theme = themes_.filePath(QStringLiteral("quenlar-test"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/22x22/apps")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=quenlar-test\nDirectories=22x22/apps\n\n"
                    "[22x22/apps]\nSize=22\nType=Fixed\n");
        index.close();
        QImage red(22, 22, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(theme + QStringLiteral("/22x22/apps/io.github.quenlar.Quenlar.png")));
        QImage green(22, 22, QImage::Format_ARGB32);
        green.fill(Qt::green);
        QVERIFY(
            green.save(theme + QStringLiteral("/22x22/apps/io.github.quenlar.Quenlar-stale.png")));
        QIcon::setThemeSearchPaths({ themes_.path() });
        QIcon::setThemeName(QStringLiteral("quenlar-test"));
    }

    // A theme that has the application's icon replaces the built-in one, and a host that reads
    // the icon's name (StatusNotifierItem) gets the name to look up; otherwise the built-in one,
    // as the tray lists it.
    // The same for the stale icon, under the application id with "-stale".
    void trayIconComesFromTheThemeByAppId_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("themed");
        for (const bool stale : { false, true }) {
            const QByteArray icon = stale ? "stale icon, " : "icon, ";
            QTest::newRow(icon + "in the theme")
                << stale << QStringLiteral("io.github.quenlar.Quenlar") << true;
            QTest::newRow(icon + "not in the theme")
                << stale << QStringLiteral("io.github.quenlar.Absent") << false;
            QTest::newRow(icon + "no id") << stale << QString() << false;
        }
    }

    void trayIconComesFromTheThemeByAppId()
    {
        QFETCH(bool, stale);
        QFETCH(QString, appId);
        QFETCH(bool, themed);
        const QIcon icon = stale ? ThemedStaleIcon(appId) : ThemedIcon(appId);
        const QString name = stale ? appId + QStringLiteral("-stale") : appId;
        QCOMPARE(icon.name(), themed ? name : QString());
        const QColor corner = icon.pixmap(22).toImage().pixelColor(0, 0);
        QCOMPARE(corner == QColor(stale ? Qt::green : Qt::red), themed);
        if (!themed) {
            const QIcon builtIn = stale ? StaleIconForTray() : MainIconForTray();
            QCOMPARE(icon.availableSizes(), builtIn.availableSizes());
            QCOMPARE(icon.pixmap(22).toImage(), builtIn.pixmap(22).toImage());
        }
    }

    // Each lists only the sizes that are copied whole where it goes (drawsAsQtsOwnEngine shows
    // that both still draw every size from its own pixels).
    void listsTheSizesItsCopiesTake()
    {
        QList<QSize> window;
        QList<QSize> tray;
        for (const int size : IconSizes) {
            if (size <= 128)
                window.append({ size, size });
            if (size == 16 || size == 32)
                tray.append({ size, size });
        }
        QCOMPARE(MainIcon().availableSizes(), window);
        QCOMPARE(MainIconForTray().availableSizes(), tray);
        QCOMPARE(StaleIconForTray().availableSizes(), tray);
        QVERIFY(!MainIcon().isNull());
        QVERIFY(!StaleIconForTray().isNull());
    }

    void drawsAsQtsOwnEngine_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QIcon::Mode>("mode");
        for (const QSize size : { QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(40, 40),
                 QSize(64, 48), QSize(100, 100), QSize(256, 256), QSize(300, 300) }) {
            const QByteArray name
                = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
            QTest::newRow(name + " normal") << size << QIcon::Normal;
            QTest::newRow(name + " disabled") << size << QIcon::Disabled;
        }
    }

    void drawsAsQtsOwnEngine()
    {
        QFETCH(QSize, size);
        QFETCH(QIcon::Mode, mode);
        const QIcon main = qtsOwn(QStringLiteral("MAINICON"));
        const QIcon stale = qtsOwn(QStringLiteral("STALEICON"));
        for (const auto& [icon, expected] : { std::pair { MainIcon(), main },
                 { MainIconForTray(), main }, { StaleIconForTray(), stale } }) {
            QCOMPARE(icon.actualSize(size, mode), expected.actualSize(size, mode));
            QCOMPARE(icon.pixmap(size, mode).toImage(), expected.pixmap(size, mode).toImage());
            // As on a screen at twice the density.
            QCOMPARE(
                icon.pixmap(size, 2.0, mode).toImage(), expected.pixmap(size, 2.0, mode).toImage());

            QImage painted(size, QImage::Format_ARGB32_Premultiplied);
            QImage wanted = painted;
            painted.fill(Qt::transparent);
            wanted.fill(Qt::transparent);
            QPainter(&painted).drawPixmap(0, 0, icon.pixmap(size, mode));
            {
                QPainter p(&painted);
                icon.paint(&p, painted.rect(), Qt::AlignCenter, mode);
            }
            {
                QPainter p(&wanted);
                p.drawPixmap(0, 0, expected.pixmap(size, mode));
            }
            {
                QPainter p(&wanted);
                expected.paint(&p, wanted.rect(), Qt::AlignCenter, mode);
            }
            QCOMPARE(painted, wanted);
        }
    }

private:
    QTemporaryDir themes_;
};

QTEST_MAIN(TestMainIcon)
#include "tst_mainicon.moc"
