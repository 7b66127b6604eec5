#pragma once
// What a person at the X display sees of a program's windows: its top-level
// windows and their titles and map state, the input focus, pictures of a
// window (saved as PNG), and the window manager's close message.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
};

}  // namespace brelvo::testing
