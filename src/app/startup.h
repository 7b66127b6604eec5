#pragma once
// What the desktop application does once its event loop runs: the start-up
// task, and the handlers of exit and window events.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace brelvo::shell {
struct CloseRequest;
}

namespace brelvo::app {

struct Desktop;

// Restores a system-proxy session an earlier run left, starts the listener
// on `port`, then, when the stored preference says so, points the system
// proxy at it. Every outcome goes to the diagnostic log; nothing fails. When
// the listener cannot start, the proxy status reports `port` all the same.
boost::asio::awaitable<void> startup_task(std::shared_ptr<Desktop> desktop, std::uint16_t port);

// One exit event (exit requested, then exit): records app/exit, restores the
// system proxy synchronously ("system proxy restore failed; backup
// retained: {}" on standard error) and releases every waiting breakpoint.
void on_exit_event(Desktop& desktop);

// The main window's close button minimizes it (window/minimize-failed when
// that fails); other windows are left to their pages.
void on_close_requested(Desktop& desktop, shell::CloseRequest& request);

// A second launch: shows, un-minimizes and focuses the main window, with
// the activation token that launch was started with (empty for none).
void on_second_instance(Desktop& desktop, const std::string& activation);

// The event loop is ready: shows and focuses the main window.
void on_ready(Desktop& desktop);

}  // namespace brelvo::app
