// screen-painter: moving content for a desktop that nobody uses, so the capture helper has
// updates to send. Usage: screen-painter --display :N [--seconds S] [--noise W] [--rectangles R]
// Every 40 ms it fills R rectangles (4 unless given) of random colour and size, and moves a bar
// across the top 24 rows of the screen; with --rectangles 0 only the bar moves, and the rest of the
// screen stays as it is. With --noise it also puts a square of W x W random pixels at a random
// place, content no encoding can compress (a busy desk for measuring). It runs until killed or
// until S seconds have passed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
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
    int noise = 0;
    int rectangles = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--display") == 0) {
            display = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atol(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--noise") == 0) {
            noise = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rectangles") == 0) {
            rectangles = std::atoi(argv[i + 1]);
        }
    }
    if (display.empty() || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: screen-painter --display :N [--seconds S] [--noise W] "
                     "[--rectangles R]\n");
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
    XImage* noiseImage = nullptr;
    noise = std::min({noise, width, height});
    if (noise > 0) {
        const int screen = DefaultScreen(d);
        auto* pixels = static_cast<char*>(std::malloc(static_cast<std::size_t>(noise) * noise * 4));
        for (std::size_t i = 0; i < static_cast<std::size_t>(noise) * noise * 4; ++i) {
            pixels[i] = static_cast<char>(rng());
        }
        noiseImage = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap,
                                  0, pixels, noise, noise, 32, 0);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int step = 0; seconds < 0 || std::chrono::steady_clock::now() < end; ++step) {
        for (int i = 0; i < rectangles; ++i) {
            XSetForeground(d, gc, rng() & 0xFFFFFF);
            XFillRectangle(d, root, gc, static_cast<int>(rng() % static_cast<unsigned>(width)),
                           static_cast<int>(rng() % static_cast<unsigned>(height)), 1 + rng() % 120,
                           1 + rng() % 90);
        }
        if (noiseImage) {
            XPutImage(d, root, gc, noiseImage, 0, 0,
                      static_cast<int>(rng() % static_cast<unsigned>(width - noise + 1)),
                      static_cast<int>(rng() % static_cast<unsigned>(height - noise + 1)), noise,
                      noise);
        }
        const int bar = (step * 8) % width;
        XSetForeground(d, gc, 0x000000);
        XFillRectangle(d, root, gc, (bar + width - 8) % width, 0, 8, 24);
        XSetForeground(d, gc, 0xFFFFFF);
        XFillRectangle(d, root, gc, bar, 0, 8, 24);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    if (noiseImage) XDestroyImage(noiseImage);
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return 0;
}
