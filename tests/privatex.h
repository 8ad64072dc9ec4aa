// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>

#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// An Xvfb of the test's own, ended with the test. Display numbers are shared through the lock
// files Xvfb takes in /tmp before anything else, so a number is taken by its lock file, as
// tests/harness/xsession.py takes it: left to pick one itself, Xvfb would go by sockets, which a
// network namespace hides. The numbers start high, clear of servers that pick their own.
class PrivateX {
public:
    PrivateX()
    {
        std::vector<int> numbers(800);
        std::iota(numbers.begin(), numbers.end(), 200);
        std::shuffle(numbers.begin(), numbers.end(), std::mt19937(std::random_device()()));
        for (const int number : numbers) {
            if (QFile::exists(lockFile(number)) || !start(number))
                continue;
            display_ = ':' + QByteArray::number(number);
            return;
        }
    }
    ~PrivateX()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    // ":N", or empty if no server would start.
    [[nodiscard]] const QByteArray& display() const { return display_; }

private:
    static QString lockFile(int number) { return QStringLiteral("/tmp/.X%1-lock").arg(number); }

    bool start(int number)
    {
        const std::string display = ':' + std::to_string(number);
        const char* argv[] = { "Xvfb", display.c_str(), "-screen", "0", "640x480x24", "-nolisten",
            "tcp", "-noreset", nullptr };
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        const int failed
            = posix_spawnp(&pid_, "Xvfb", &quiet, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (failed) {
            pid_ = 0;
            return false;
        }
        // Ours once the lock names our server and its socket is there; another server's lock,
        // or a server that gave up, sends us to the next number.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                break;
            QFile lock(lockFile(number));
            if (lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed().toInt() == pid_
                && QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        return false;
    }

    pid_t pid_ = 0;
    QByteArray display_;
};

// Runs a test class under QApplication-type App on a private X server, with Qt's xcb platform.
template <typename App, typename Test> int runOnPrivateX(int argc, char* argv[])
{
    const PrivateX x;
    if (x.display().isEmpty()) {
        qCritical("no private X server would start");
        return 1;
    }
    qputenv("DISPLAY", x.display());
    qputenv("QT_QPA_PLATFORM", "xcb");
    App app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
