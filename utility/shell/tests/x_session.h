// A display of the test's own with a real window manager, and a second connection that looks
// at it as a person would: the window manager's stacking order, the window with the focus, the
// window a box is transient for, and what a window shows on the screen.
//
//   XSession x;
//   ASSERT_TRUE(x.Start()) << x.Error();     // Xvfb on a free display, openbox on it
//   // Or two monitors side by side, as a desktop with two outputs shows them (RandR):
//   x.Start(true, {QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)});
//   setenv("DISPLAY", x.Display().c_str(), 1);
//   ... Qt's windows on that display ...
//   x.Stacking();                            // _NET_CLIENT_LIST_STACKING, bottom first
//   x.Title(window);                         // its title
//   x.Frame(window, 272, 174);               // the window's pixels as the screen has them
//
// Xvfb picks the display number itself (-displayfd), so that test programs running at once
// never share a display. Both programs are ended when the session is.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QApplication>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "win/base.h"

extern char** environ;

namespace mervo_test {

class XSession {
 public:
  XSession() = default;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;
  ~XSession() { Stop(); }

  // Starts Xvfb and openbox and waits until openbox manages the screen (with `manager` false:
  // Xvfb alone, a display without a window manager); false with Error(). With `monitors`, the
  // screen is as large as they are together and they are its monitors, the first the primary
  // one, for as long as the session lasts (RandR keeps a monitor while the connection that made
  // it is open); else one monitor of 1024x768.
  bool Start(bool manager = true, const std::vector<QRect>& monitors = {}) {
    QRect desktop(0, 0, 1024, 768);
    if (!monitors.empty()) {
      desktop = QRect();
      for (const QRect& m : monitors) desktop |= m;
    }
    width_ = desktop.right() + 1;
    height_ = desktop.bottom() + 1;
    const std::string size = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    int ready[2];
    if (::pipe(ready) != 0) return Fail("no pipe");
    // The server writes its display number to its descriptor 3 once it takes connections.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // (The read end is closed first: it may be descriptor 3 itself.)
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A black root: a window the program has not drawn shows black, as on a person's screen.
    char* serverArgs[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"),
                          const_cast<char*>("3"),         const_cast<char*>("-screen"),
                          const_cast<char*>("0"),         const_cast<char*>(size.c_str()),
                          const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                          const_cast<char*>("-br"),       nullptr};
    const int spawned = ::posix_spawnp(&server_, "Xvfb", &actions, nullptr, serverArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
      ::close(ready[0]);
      server_ = -1;
      return Fail("Xvfb cannot be started (scripts/setup.sh installs it)");
    }
    std::string number;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) return Fail("Xvfb gave no display number");
    display_ = ":" + number;

    connection_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return Fail("no connection to " + display_);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    if (!monitors.empty() && !SetMonitors(monitors)) return false;

    if (!manager) return true;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + display_);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* wmArgs[] = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
    const int wm = ::posix_spawnp(&manager_, "openbox", &actions, nullptr, wmArgs, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (wm != 0) {
      manager_ = -1;
      return Fail("openbox cannot be started (scripts/setup.sh installs it)");
    }
    // The window manager announces itself on the root window.
    const platform::Deadline deadline = platform::Deadline::After(kStartMs);
    while (Windows(root_, "_NET_SUPPORTING_WM_CHECK").empty()) {
      if (deadline.Passed()) return Fail("openbox did not take the screen");
      Sleep(20);
    }
    return Manages() || Fail("openbox does not manage the windows mapped");
  }

  void Stop() {
    if (connection_) {
      xcb_disconnect(connection_);
      connection_ = nullptr;
    }
    for (pid_t* pid : {&manager_, &server_}) {
      if (*pid > 0) {
        ::kill(*pid, SIGTERM);
        ::waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
  }

  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

  // The managed windows, bottom of the stack first.
  std::vector<std::uint32_t> Stacking() { return Windows(root_, "_NET_CLIENT_LIST_STACKING"); }
  // The window with the keyboard focus as the window manager says it; 0 none.
  std::uint32_t ActiveWindow() {
    const auto windows = Windows(root_, "_NET_ACTIVE_WINDOW");
    return windows.empty() ? 0 : windows.front();
  }
  // The window `window` is transient for (its owner); 0 none.
  std::uint32_t TransientFor(std::uint32_t window) {
    const auto windows = Windows(window, "WM_TRANSIENT_FOR");
    return windows.empty() ? 0 : windows.front();
  }
  // The window's title (_NET_WM_NAME, else WM_NAME); empty when it has none.
  std::string Title(std::uint32_t window) {
    for (const auto& [property, type] :
         {std::pair<const char*, const char*>{"_NET_WM_NAME", "UTF8_STRING"},
          {"WM_NAME", "STRING"}}) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, window, Atom(property), Atom(type), 0, 256),
          nullptr);
      std::string title;
      if (reply && reply->format == 8) {
        title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      }
      std::free(reply);
      if (!title.empty()) return title;
    }
    return {};
  }
  // The windows titled `title` anywhere in the window tree (with a window manager: the client
  // windows inside its frames), whether or not they can be seen.
  std::vector<std::uint32_t> Titled(const std::string& title, std::uint32_t under = 0) {
    std::vector<std::uint32_t> found;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
        connection_, xcb_query_tree(connection_, under ? under : root_), nullptr);
    if (!tree) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    for (int i = 0; i < n; ++i) {
      if (Title(children[i]) == title) found.push_back(children[i]);
      for (std::uint32_t w : Titled(title, children[i])) found.push_back(w);
    }
    std::free(tree);
    return found;
  }
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void Close(std::uint32_t window) {
    SendClientMessage(window, window, Atom("WM_PROTOCOLS"), Atom("WM_DELETE_WINDOW"), 0);
  }
  // Asks the window manager to iconify the window, as its minimise button does.
  void Iconify(std::uint32_t window) {
    SendClientMessage(root_, window, Atom("WM_CHANGE_STATE"), 3 /* IconicState */,
                      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  }
  // Whether the window is mapped and all its ancestors too (it can be seen).
  bool Viewable(std::uint32_t window) {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }
  // The window's pixels as the screen shows them now (a null image when it cannot be seen).
  QImage Frame(std::uint32_t window, int width, int height) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    QImage image;
    // Depth 24 in 32-bit pixels, the layout of QImage::Format_RGB32.
    if (reply && reply->depth == 24 && xcb_get_image_data_length(reply) >= width * height * 4) {
      image =
          QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
    }
    std::free(reply);
    return image;
  }
  QImage Screen() { return Frame(root_, width_, height_); }
  // The window's frame on the screen: the top-level window around it (the window manager's
  // frame, or the window itself without one), in the root window's coordinates.
  QRect FrameOnScreen(std::uint32_t window) {
    xcb_window_t top = window;
    for (;;) {
      xcb_query_tree_reply_t* tree =
          xcb_query_tree_reply(connection_, xcb_query_tree(connection_, top), nullptr);
      if (!tree) return {};
      const xcb_window_t parent = tree->parent;
      std::free(tree);
      if (parent == root_ || parent == XCB_WINDOW_NONE) break;
      top = parent;
    }
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr);
    if (!geometry) return {};
    const QRect frame(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                      geometry->height + 2 * geometry->border_width);
    std::free(geometry);
    return frame;
  }
  // Asks the window manager to move the window's frame to `at`, as a person dragging its title
  // bar (_NET_MOVERESIZE_WINDOW from a pager, the frame's top left corner given).
  void MoveFrame(std::uint32_t window, const QPoint& at) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("_NET_MOVERESIZE_WINDOW");
    // North-west gravity, x and y given, from a pager.
    event.data.data32[0] = 1u | (1u << 8) | (1u << 9) | (2u << 12);
    event.data.data32[1] = static_cast<std::uint32_t>(at.x());
    event.data.data32[2] = static_cast<std::uint32_t>(at.y());
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

 private:
  static constexpr std::uint64_t kStartMs = 20000;

  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }
  // Whether the window manager manages a window mapped now. It announces itself before it is
  // done starting, and a window mapped meanwhile may stay unmanaged, never shown (openbox on a
  // screen of two monitors): a window of the session's own is mapped until it is managed, then
  // destroyed.
  bool Manages() {
    const xcb_window_t probe = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto managed = [&] {
      const auto clients = Windows(root_, "_NET_CLIENT_LIST");
      return std::find(clients.begin(), clients.end(), probe) != clients.end();
    };
    const platform::Deadline deadline = platform::Deadline::After(kStartMs);
    bool shown = false;
    while (!shown && !deadline.Passed()) {
      xcb_map_window(connection_, probe);
      xcb_flush(connection_);
      const platform::Deadline again = platform::Deadline::After(500);
      while (!(shown = managed()) && !again.Passed()) Sleep(10);
      if (!shown) xcb_unmap_window(connection_, probe);
    }
    xcb_destroy_window(connection_, probe);
    xcb_flush(connection_);
    while (managed() && !deadline.Passed()) Sleep(10);
    return shown && !managed();
  }
  // Makes `monitors` the screen's monitors: the first takes the screen's output, so that the
  // server's own monitor of the whole screen goes. The request is put together here: libxcb's
  // own call for it sends a length it did not fill in.
  bool SetMonitors(const std::vector<QRect>& monitors) {
    std::free(xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5),
                                            nullptr));
    xcb_randr_get_screen_resources_current_reply_t* resources =
        xcb_randr_get_screen_resources_current_reply(
            connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr);
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources) < 1) {
      std::free(resources);
      return Fail("the X server has no RandR output");
    }
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    std::free(resources);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      const QRect& m = monitors[i];
      struct {
        std::uint8_t major, minor;
        std::uint16_t length;
        std::uint32_t window;
      } head{0, XCB_RANDR_SET_MONITOR, 0, root_};
      struct {
        xcb_randr_monitor_info_t info;
        xcb_randr_output_t output;
      } body{};
      body.info.name = Atom(("MFP-" + std::to_string(i)).c_str());
      body.info.primary = i == 0;
      body.info.nOutput = i == 0 ? 1 : 0;
      body.info.x = static_cast<std::int16_t>(m.x());
      body.info.y = static_cast<std::int16_t>(m.y());
      body.info.width = static_cast<std::uint16_t>(m.width());
      body.info.height = static_cast<std::uint16_t>(m.height());
      body.info.width_in_millimeters = static_cast<std::uint32_t>(m.width()) * 254 / 960;
      body.info.height_in_millimeters = static_cast<std::uint32_t>(m.height()) * 254 / 960;
      body.output = output;
      iovec parts[4];
      parts[2] = {&head, sizeof head};
      parts[3] = {&body, sizeof body.info + (i == 0 ? sizeof body.output : 0)};
      xcb_protocol_request_t request{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
      const xcb_void_cookie_t cookie{
          xcb_send_request(connection_, XCB_REQUEST_CHECKED, parts + 2, &request)};
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        return Fail("the X server refused a monitor (RandR 1.5)");
      }
    }
    xcb_randr_get_monitors_reply_t* listed = xcb_randr_get_monitors_reply(
        connection_, xcb_randr_get_monitors(connection_, root_, 0), nullptr);
    const bool all = listed && static_cast<std::size_t>(listed->nMonitors) == monitors.size();
    std::free(listed);
    return all || Fail("the X server does not list the monitors set");
  }
  void SendClientMessage(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::uint32_t data0,
                         std::uint32_t mask) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = data0;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, to, mask, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }
  std::vector<std::uint32_t> Windows(std::uint32_t window, const char* property) {
    std::vector<std::uint32_t> windows;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom(property), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    if (reply && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      windows.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return windows;
  }

  pid_t server_ = -1;
  pid_t manager_ = -1;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 1024;
  int height_ = 768;
  std::string display_;
  std::string error_;
};

// Makes the test program's Qt application on the session's display (once, in a suite's set-up,
// before any window), `program` its name; it lives until the suite deletes qApp.
inline void MakeApplicationOn(const XSession& x, const char* program) {
  setenv("DISPLAY", x.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static std::string name;
  name = program;
  static char* argv[] = {name.data(), nullptr};
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace mervo_test
