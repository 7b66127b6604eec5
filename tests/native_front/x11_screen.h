#pragma once
// What a person at the X display sees of a program's windows, and what they
// do there: its top-level windows and their titles, map state, place and
// properties, the input focus, pictures of a window (saved as PNG), the
// window manager's close and minimize messages, keys, clicks and drags
// (XTest) and the clipboard.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brelvo::testing {

// One picture: rows of RGB bytes.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // Distinct colours in the rows [top, bottom).
  std::size_t colours(int top, int bottom) const {
    std::set<std::uint32_t> seen;
    for (int y = std::max(0, top); y < std::min(height, bottom); ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                               3;
        seen.insert(std::uint32_t{rgb[at]} << 16 | std::uint32_t{rgb[at + 1]} << 8 | rgb[at + 2]);
        if (seen.size() > 64) return seen.size();
      }
    }
    return seen.size();
  }
  std::uint32_t at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
  }
  // The most common colour of the rows [top, bottom): the background.
  std::uint32_t background(int top, int bottom) const {
    std::map<std::uint32_t, int> counts;
    for (int y = std::max(0, top); y < std::min(height, bottom); ++y)
      for (int x = 0; x < width; ++x) ++counts[at(x, y)];
    std::uint32_t best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts) {
      if (count > most) best = colour, most = count;
    }
    return best;
  }
  // The mean brightness (0-255) of the rows [top, bottom).
  double brightness(int top, int bottom) const {
    double sum = 0;
    std::size_t n = 0;
    for (int y = std::max(0, top); y < std::min(height, bottom); ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t c = at(x, y);
        sum += ((c >> 16) & 0xff) * 0.299 + ((c >> 8) & 0xff) * 0.587 + (c & 0xff) * 0.114;
        ++n;
      }
    }
    return n == 0 ? 0 : sum / static_cast<double>(n);
  }
  // The runs [begin, end) of columns (or, with `rows`, of rows) inside the
  // box [left, right) × [top, bottom) that hold a pixel unlike the box's
  // background, joining runs less than `gap` apart and dropping those
  // thinner than `least`: the words of a menu bar, the items of a menu.
  std::vector<std::pair<int, int>> runs(int left, int top, int right, int bottom, bool rows,
                                        int gap, int least) const {
    std::uint32_t bg = background(top, bottom);
    auto differs = [&](std::uint32_t c) {
      int d = 0;
      for (int shift : {0, 8, 16})
        d += std::abs(static_cast<int>((c >> shift) & 0xff) -
                      static_cast<int>((bg >> shift) & 0xff));
      return d > 60;
    };
    const int from = rows ? top : left;
    const int to = rows ? bottom : right;
    std::vector<std::pair<int, int>> found;
    for (int i = from; i < to; ++i) {
      bool ink = false;
      for (int j = rows ? left : top; j < (rows ? right : bottom) && !ink; ++j)
        ink = differs(rows ? at(j, i) : at(i, j));
      if (!ink) continue;
      if (!found.empty() && i - found.back().second < gap)
        found.back().second = i + 1;
      else
        found.emplace_back(i, i + 1);
    }
    std::vector<std::pair<int, int>> kept;
    for (const auto& run : found) {
      if (run.second - run.first >= least) kept.push_back(run);
    }
    return kept;
  }

  // Whether the rows [top, bottom) are the same in both pictures.
  bool same_rows(const Picture& other, int top, int bottom) const {
    if (width != other.width) return false;
    const auto begin = static_cast<std::size_t>(top) * static_cast<std::size_t>(width) * 3;
    const auto end = static_cast<std::size_t>(bottom) * static_cast<std::size_t>(width) * 3;
    if (end > rgb.size() || end > other.rgb.size()) return false;
    return std::equal(rgb.begin() + static_cast<std::ptrdiff_t>(begin),
                      rgb.begin() + static_cast<std::ptrdiff_t>(end),
                      other.rgb.begin() + static_cast<std::ptrdiff_t>(begin));
  }

  void save_png(const std::filesystem::path& path) const {
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
      const auto size = static_cast<std::uint32_t>(data.size());
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
      std::string body = std::string(type, 4) + data;
      out += body;
      const auto crc = static_cast<std::uint32_t>(
          ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
    };
    auto be32 = [](std::string& out, std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
    };
    std::string header;
    be32(header, static_cast<std::uint32_t>(width));
    be32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string raw;
    const auto row = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
      raw.push_back('\0');
      raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * row,
                 row);
    }
    uLongf packed_size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    ::compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
               reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << png;
  }
};

class X11Screen {
 public:
  // Waits, when BRELVO_TEST_WM names a window manager started beside the
  // test (run_under_xvfb), until it manages the screen.
  X11Screen() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the X display");
    if (std::getenv("BRELVO_TEST_WM") == nullptr) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!window_manager_running()) {
      if (std::chrono::steady_clock::now() >= deadline)
        throw std::runtime_error("the window manager did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~X11Screen() { XCloseDisplay(display_); }
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  // The top-level window of process `pid` whose title starts with `title`:
  // only a viewable one unless `or_hidden` (a minimized window is unmapped).
  std::optional<Window> find(long pid, const std::string& title, bool or_hidden = false) {
    for (Window window : toplevels()) {
      if (pid_of(window) != pid || (!or_hidden && !viewable(window))) continue;
      if (title_of(window).rfind(title, 0) == 0) return window;
    }
    return std::nullopt;
  }

  // The programs' top-level windows: the window manager's client list, or
  // the root's children when none runs.
  std::vector<Window> toplevels() {
    std::vector<Window> found;
    Window root = DefaultRootWindow(display_);
    if (window_manager_running()) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0;
      unsigned long rest = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, root, XInternAtom(display_, "_NET_CLIENT_LIST", False), 0,
                             4096, False, XA_WINDOW, &type, &format, &items, &rest,
                             &data) == Success &&
          data != nullptr) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        found.assign(windows, windows + items);
      }
      if (data != nullptr) XFree(data);
      return found;
    }
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, root, &root, &parent_return, &children, &count))
      found.assign(children, children + count);
    if (children != nullptr) XFree(children);
    return found;
  }

  bool viewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }

  // The viewable pop-up window (a menu's popover: override-redirect, not
  // managed) of process `pid`.
  std::optional<Window> popup(long pid) {
    Window root = DefaultRootWindow(display_);
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(display_, root, &root, &parent_return, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (pid_of(children[i]) != pid || !XGetWindowAttributes(display_, children[i], &attributes))
        continue;
      if (attributes.override_redirect && attributes.map_state == IsViewable) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The top-level window that holds the input focus.
  Window focused_toplevel() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const std::vector<Window> all = toplevels();
    Window root = DefaultRootWindow(display_);
    while (focus != 0 && focus != PointerRoot && focus != root) {
      if (std::find(all.begin(), all.end(), focus) != all.end()) return focus;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      Window r = 0;
      if (!XQueryTree(display_, focus, &r, &parent, &children, &count)) return 0;
      if (children != nullptr) XFree(children);
      focus = parent;
    }
    return 0;
  }

  Picture capture(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes))
      throw std::runtime_error("no such window");
    // Read from the screen, where the window is (the part on the screen):
    // a window of a window manager's frame cannot be read on its own while
    // any of it is off the screen.
    Window root = DefaultRootWindow(display_);
    int left = 0;
    int top = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, root, 0, 0, &left, &top, &child);
    const int right =
        std::min(left + attributes.width, DisplayWidth(display_, DefaultScreen(display_)));
    const int bottom =
        std::min(top + attributes.height, DisplayHeight(display_, DefaultScreen(display_)));
    left = std::max(left, 0);
    top = std::max(top, 0);
    // Nothing of it on the screen (minimized, say): an empty picture.
    if (!viewable(window) || right <= left || bottom <= top) return Picture{};
    XImage* image = XGetImage(display_, root, left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("the window could not be read");
    Picture picture;
    picture.width = right - left;
    picture.height = bottom - top;
    picture.rgb.reserve(static_cast<std::size_t>(picture.width * picture.height * 3));
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        picture.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
        picture.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
        picture.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
    return picture;
  }

  struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  // Where `window` is on the screen.
  Geometry geometry(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    Geometry g;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    return g;
  }
  int screen_width() { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screen_height() { return DisplayHeight(display_, DefaultScreen(display_)); }

  // Presses the keys of `keys` in order ("Control_L", "a": keysym names)
  // and releases them in reverse, as one chord.
  void chord(std::initializer_list<const char*> keys) {
    std::vector<KeyCode> codes;
    for (const char* key : keys) {
      const KeySym sym = XStringToKeysym(key);
      if (sym == NoSymbol) throw std::runtime_error(std::string("no key ") + key);
      codes.push_back(XKeysymToKeycode(display_, sym));
    }
    for (KeyCode code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
      XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XFlush(display_);
  }
  // Types lower-case letters and digits.
  void type(const std::string& text) {
    for (char c : text) {
      const char key[2] = {c, '\0'};
      chord({key});
    }
  }
  // Moves the pointer to (x, y) of `window`.
  void move_to(Window window, int x, int y) {
    const Geometry g = geometry(window);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), g.x + x, g.y + y, CurrentTime);
    XFlush(display_);
  }
  // Moves the pointer to (x, y) of the screen.
  void pointer_to(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XFlush(display_);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
  }
  void click(Window window, int x, int y) {
    move_to(window, x, y);
    button(true);
    button(false);
  }

  // A text property of a window (UTF8_STRING or STRING); empty when unset.
  std::string text_property(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &items, &rest, &data) == Success &&
        data != nullptr && format == 8)
      text.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    return text;
  }
  // How many 32-bit items a window's property holds.
  unsigned long property_items(Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 20, False,
                           AnyPropertyType, &type, &format, &items, &rest, &data) != Success)
      items = 0;
    if (data != nullptr) XFree(data);
    return items;
  }
  // Whether the window manager has `state` (e.g. "_NET_WM_STATE_FULLSCREEN")
  // in the window's _NET_WM_STATE.
  bool has_state(Window window, const char* state) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    bool found = false;
    const Atom wanted = XInternAtom(display_, state, False);
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), 0, 64,
                           False, XA_ATOM, &type, &format, &items, &rest, &data) == Success &&
        data != nullptr) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < items; ++i) found = found || atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // The CLIPBOARD's text, asked of its owner; empty when there is none or
  // the owner does not answer within `limit`.
  std::string clipboard(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom into = XInternAtom(display_, "BRELVO_TEST_PASTE", False);
    if (XGetSelectionOwner(display_, clipboard) == 0) return {};
    Window requestor =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display_, clipboard, utf8, into, requestor, CurrentTime);
    XFlush(display_);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    XEvent event;
    while (std::chrono::steady_clock::now() < deadline) {
      if (XCheckTypedWindowEvent(display_, requestor, SelectionNotify, &event)) {
        if (event.xselection.property != 0) text = text_property(requestor, "BRELVO_TEST_PASTE");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(display_, requestor);
    return text;
  }

  // Starts collecting the startup-notification messages that programs send
  // to the root window (a launcher's "new:", a program's "remove:").
  void watch_startup_messages() {
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XFlush(display_);
  }
  // The whole messages collected since watch_startup_messages(), e.g.
  // `remove: ID="..."`.
  std::vector<std::string> startup_messages() {
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    XEvent event;
    while (XCheckTypedEvent(display_, ClientMessage, &event)) {
      const Atom type = event.xclient.message_type;
      if ((type != begin && type != more) || event.xclient.format != 8) continue;
      if (type == begin) startup_partial_.clear();
      // 20 bytes a message; a NUL ends the text.
      for (int i = 0; i < 20; ++i) {
        const char c = event.xclient.data.b[i];
        if (c == '\0') {
          startup_messages_.push_back(startup_partial_);
          startup_partial_.clear();
          break;
        }
        startup_partial_.push_back(c);
      }
    }
    return startup_messages_;
  }

  // What a pager or task bar asks of the window manager to minimize
  // `window` (ICCCM's WM_CHANGE_STATE to iconic).
  void iconify(Window window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XFlush(display_);
  }

  // What a window manager sends when the user presses a window's close button.
  void send_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  // Whether a window manager has announced itself on the root window.
  bool window_manager_running() {
    return window_property(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW)
        .has_value();
  }

  // The first 32-bit item of a window's property of `type`.
  std::optional<unsigned long> window_property(Window window, const char* property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1, False,
                           type, &actual, &format, &items, &rest, &data) == Success &&
        data != nullptr && items >= 1)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    return value;
  }

  long pid_of(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    const Atom name = XInternAtom(display_, "_NET_WM_PID", False);
    if (XGetWindowProperty(display_, window, name, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &rest, &data) == Success &&
        data != nullptr && items == 1)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
  }

  std::string title_of(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::string title;
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    if (XGetWindowProperty(display_, window, name, 0, 1024, False, utf8, &type, &format, &items,
                           &rest, &data) == Success &&
        data != nullptr)
      title.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    return title;
  }

  Display* display_;
  std::vector<std::string> startup_messages_;
  std::string startup_partial_;
};

}  // namespace brelvo::testing
