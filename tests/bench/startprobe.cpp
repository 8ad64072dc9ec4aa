// SPDX-License-Identifier: MIT
// Times a program's start from outside: from exec until its window titled "Quenlar" is mapped
// and its first caption has been drawn, as a watching X client sees it.
//   startprobe PROGRAM [ARGS...]
// Prints "startup_ms=…"; the program is then ended with SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

std::string title(Display* d, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    for (const char* name : { "_NET_WM_NAME", "WM_NAME" }) {
        if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, AnyPropertyType,
                &type, &format, &count, &after, &data)
                == Success
            && data) {
            std::string text(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!text.empty())
                return text;
        }
    }
    return {};
}

// Whether the first caption's area holds more than one colour, that is, text.
bool painted(Display* d, Window w)
{
    XImage* image = XGetImage(d, w, 14, 23, 100, 17, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    int other = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            other += XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return other > 20;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: startprobe PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    const auto deadline = start + std::chrono::seconds(20);
    Window window = None;
    while (window == None && Clock::now() < deadline) {
        pollfd fd { ConnectionNumber(d), POLLIN, 0 };
        if (!XPending(d))
            poll(&fd, 1, 50);
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify && title(d, event.xmap.window) == "Quenlar")
                window = event.xmap.window;
        }
    }
    while (window != None && !painted(d, window) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    if (window == None || Clock::now() >= deadline) {
        std::fprintf(stderr, "startprobe: no painted window from %s\n", argv[1]);
        return 1;
    }
    std::printf("startup_ms=%.3f\n", ms);
    return 0;
}
