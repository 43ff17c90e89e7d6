// Key-to-screen latency of the program's window: presses F1 through the X
// test extension and times until the file menu shows on the screen (a pixel
// of its box turns), then Esc until it is gone again; N times. With PAUSE_MS
// (300 or more) each F1 comes after the sound of the last click has closed,
// so that F1's click opens it anew and the figures show whether the picture
// waits for that. Run it beside a running `tablo` on the same display (Xvfb
// will do):
//   tablo_key_latency [N [PAUSE_MS]]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The window whose class is "tablo", searched depth first from w.
Window find(Display* d, Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    const bool ours = hint.res_class && std::strcmp(hint.res_class, "tablo") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (ours) return w;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find(d, kids[i]);
    if (kids) XFree(kids);
  }
  return found;
}

unsigned long pixel(Display* d, Window w, int x, int y) {
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p;
}

void press(Display* d, KeySym k) {
  const KeyCode code = XKeysymToKeycode(d, k);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  XFlush(d);
}

// Waits until the pixel differs from (turn) or equals (back) the given one;
// the milliseconds it took, or -1 after a second.
double until(Display* d, Window w, int x, int y, unsigned long p, bool turn, double t0) {
  while (now_ms() - t0 < 1000)
    if ((pixel(d, w, x, y) != p) == turn) return now_ms() - t0;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20;
  const int pause_ms = argc > 2 ? std::atoi(argv[2]) : 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::printf("no display\n");
    return 1;
  }
  const Window w = find(d, DefaultRootWindow(d));
  if (!w) {
    std::printf("no tablo window\n");
    return 1;
  }
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  // A pixel of the file menu's box, frame (470, 100), where the main screen
  // is dark grey: the picture stands centred at a whole scale.
  const int k = std::max(1, std::min(a.width / 640, a.height / 480));
  const int x = (a.width - 640 * k) / 2 + 470 * k + k / 2;
  const int y = (a.height - 480 * k) / 2 + 100 * k + k / 2;
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  std::vector<double> opened, closed, all;
  const unsigned long before = pixel(d, w, x, y);
  for (int i = 0; i < n; ++i) {
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    double t0 = now_ms();
    press(d, XK_F1);
    const double on = until(d, w, x, y, before, true, t0);
    // Esc as an operator presses it, not while the program is still busy
    // with F1 (its click's sound coming up).
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms / 4));
    t0 = now_ms();
    press(d, XK_Escape);
    const double off = until(d, w, x, y, before, false, t0);
    if (on < 0 || off < 0) {
      std::printf("the menu did not show or close\n");
      return 1;
    }
    opened.push_back(on);
    closed.push_back(off);
    all.push_back(on);
    all.push_back(off);
  }
  auto tell = [](const char* what, std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.2f ms, %.2f-%.2f ms over %zu presses\n", what, v[v.size() / 2],
                v.front(), v.back(), v.size());
  };
  tell("key to screen", all);
  tell("F1 to the menu", opened);
  tell("Esc to the menu gone", closed);
  XCloseDisplay(d);
  return 0;
}
