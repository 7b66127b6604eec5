#pragma once
// The desktop application's shared state and the services its commands use.
// Made once at start-up and alive until the process ends; headless mode makes
// none of it.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async_mutex.h"

namespace brelvo::store {
class Store;
}
namespace brelvo::proxy {
struct ProxyRuntime;
}
namespace brelvo::rules::breakpoint {
class BreakpointQueue;
}
namespace brelvo::system_proxy {
class Client;
}
namespace brelvo::shell {
class Shell;
}

namespace brelvo::app {

struct AppState {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<proxy::ProxyRuntime> proxy;
  std::shared_ptr<rules::breakpoint::BreakpointQueue> breakpoints;
  // Held by start_proxy_runtime and stop_proxy while they start or stop the
  // listener.
  std::shared_ptr<base::AsyncMutex> lifecycle = std::make_shared<base::AsyncMutex>();
};

// Where the outside services are; an empty URL switches the service off.
// Each is a base URL: "https://host[:port]" (plain http only to a loopback
// address), without a path.
struct WebSettings {
  std::string analytics_url;  // the capture endpoint is <url>/i/v0/e/
  std::string changelog_url;  // the document is <url>/downloads/changelog.json
};

// What command bodies reach besides the shared state.
struct Desktop {
  AppState state;
  // Windows, events and menu; set before the first command runs.
  shell::Shell* shell = nullptr;
  std::shared_ptr<system_proxy::Client> system_proxy;
  boost::asio::any_io_executor main;     // the main thread: "main" commands
  boost::asio::any_io_executor runtime;  // the async runtime: tasks
  WebSettings web;
  // The desktop's opener, by absolute path: never looked up on the search path.
  std::string file_opener = "/usr/bin/xdg-open";
};

}  // namespace brelvo::app
