// SPDX-License-Identifier: MIT
#include "mainicon.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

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
        QIcon::setThemeSearchPaths({ themes_.path() });
        QIcon::setThemeName(QStringLiteral("quenlar-test"));
    }

    // A theme that has the application's icon replaces the built-in one, and a host that reads
    // the icon's name (StatusNotifierItem) gets the name to look up; otherwise the built-in one.
    void trayIconComesFromTheThemeByAppId_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("themed");
        QTest::newRow("in the theme") << QStringLiteral("io.github.quenlar.Quenlar") << true;
        QTest::newRow("not in the theme") << QStringLiteral("io.github.quenlar.Absent") << false;
        QTest::newRow("no id") << QString() << false;
    }

    void trayIconComesFromTheThemeByAppId()
    {
        QFETCH(QString, appId);
        QFETCH(bool, themed);
        const QIcon icon = ThemedIcon(appId);
        QCOMPARE(icon.name(), themed ? appId : QString());
        const QColor corner = icon.pixmap(22).toImage().pixelColor(0, 0);
        QCOMPARE(corner == QColor(Qt::red), themed);
        if (!themed)
            QCOMPARE(icon.availableSizes(), MainIcon().availableSizes());
    }

private:
    QTemporaryDir themes_;
};

QTEST_MAIN(TestMainIcon)
#include "tst_mainicon.moc"
