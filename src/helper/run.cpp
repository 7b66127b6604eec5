#include "helper/run.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdio>
#include <optional>

#include "helper/helper.h"
#include "helper/listener.h"
#include "helper/server.h"

namespace brelvo::helper {

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int run_helper(const HelperConfig& config, const std::function<void(const std::string&)>& log) {
  // A client that goes away while a reply is on its way must not end us.
  ::signal(SIGPIPE, SIG_IGN);
  boost::asio::io_context io(1);

  std::unique_ptr<NetPrefs> prefs = config.backend == Backend::kGnome
                                        ? gnome_net_prefs(config.gnome)
                                        : file_net_prefs(config.file);
  auto older = systemd_older_helper(config.older);
  AsioClock clock(io);
  std::optional<int> status;
  HelperDeps deps;
  deps.prefs = prefs.get();
  deps.older = older.get();
  deps.clock = &clock;
  deps.journal = config.journal;
  deps.exit = [&](int code) {
    status = code;
    io.stop();
  };
  deps.log = log;
  deps.idle_limit = config.idle_limit;
  deps.retire_delay = config.retire_delay;
  Helper helper(std::move(deps));
  // Before the socket exists: a SIGTERM from then on restores first.
  boost::asio::signal_set signals(io, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) helper.terminate();
  });

  auto fd = config.socket_activation && socket_activated() ? activated_socket()
                                                           : bind_socket(config.socket_path);
  if (!fd) {
    // Without a socket nobody can end the session; put it back now.
    log("Cannot listen: " + fd.error());
    helper.terminate();
    return status.value_or(1);
  }
  Server server(io, helper, config.peers, *fd, log);
  server.start();
  helper.start();
  io.run();
  return status.value_or(1);
}

}  // namespace brelvo::helper
