// screen-painter: moving content for a desktop that nobody uses, so the capture helper has
// updates to send. Usage: screen-painter --display :N [--seconds S]
// Every 40 ms it fills a few rectangles of random colour and size, and moves a bar across the
// screen; it runs until killed or until S seconds have passed.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string display;
    long seconds = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--display") == 0) {
            display = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atol(argv[i + 1]);
        }
    }
    if (display.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: screen-painter --display :N [--seconds S]\n");
        return 2;
    }
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        std::fprintf(stderr, "screen-painter: cannot open display %s\n", display.c_str());
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    const int width = DisplayWidth(d, DefaultScreen(d));
    const int height = DisplayHeight(d, DefaultScreen(d));
    GC gc = XCreateGC(d, root, 0, nullptr);
    std::mt19937 rng(42);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int step = 0; seconds < 0 || std::chrono::steady_clock::now() < end; ++step) {
        for (int i = 0; i < 4; ++i) {
            XSetForeground(d, gc, rng() & 0xFFFFFF);
            XFillRectangle(d, root, gc, static_cast<int>(rng() % static_cast<unsigned>(width)),
                           static_cast<int>(rng() % static_cast<unsigned>(height)), 1 + rng() % 120,
                           1 + rng() % 90);
        }
        const int bar = (step * 8) % width;
        XSetForeground(d, gc, 0x000000);
        XFillRectangle(d, root, gc, (bar + width - 8) % width, 0, 8, 24);
        XSetForeground(d, gc, 0xFFFFFF);
        XFillRectangle(d, root, gc, bar, 0, 8, 24);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return 0;
}
