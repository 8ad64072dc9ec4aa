// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

// An Xvfb of the test's own, ended with the test. The test runs sealed (tests/harness/xsession.py),
// with a /tmp of its own, so the display numbers there are all its own: Xvfb takes the first
// free one and names it once it serves.
class PrivateX {
public:
    PrivateX()
    {
        int named[2];
        // Xvfb inherits the write end only.
        if (pipe(named) != 0)
            return;
        fcntl(named[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(named[1]);
        const char* argv[] = { "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
            "-nolisten", "tcp", "-noreset", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(
            &pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(named[1]);
        if (failed)
            pid_ = 0;
        else
            display_ = ':' + readNumber(named[0]);
        close(named[0]);
        if (display_ == ":") {
            display_.clear();
            stop();
        }
    }
    ~PrivateX() { stop(); }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    // ":N", or empty if no server would start.
    [[nodiscard]] const QByteArray& display() const { return display_; }

private:
    // The number Xvfb writes once it serves; empty if it ends or takes over 10 s.
    static QByteArray readNumber(int fd)
    {
        QByteArray number;
        pollfd ready { fd, POLLIN, 0 };
        char c = 0;
        while (poll(&ready, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
            number += c;
        return c == '\n' ? number : QByteArray();
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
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
