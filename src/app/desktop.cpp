#include "app/desktop.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/blocking_job.h"
#include "app/clean_stop.h"
#include "app/commands/dispatcher.h"
#include "app/diagnostic_log.h"
#include "app/main_loop.h"
#include "app/menu.h"
#include "app/startup.h"
#include "app/updater/updater.h"
#include "base/blocking_pool.h"
#include "base/number_text.h"
#include "base/version.h"
#include "certificate/certificate.h"
#include "context/context.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/stderr_line.h"
#include "proxy/exchange/background_error.h"
#include "proxy/listener/runtime.h"
#include "proxy/sse/live.h"
#include "rules/breakpoint_queue.h"
#include "shell/instance.h"
#include "shell/shell.h"
#include "store/store.h"
#include "system_proxy/client.h"

namespace brelvo::app {

namespace net = boost::asio;
namespace shell = shell;

namespace {

constexpr std::uint16_t kDefaultProxyPort = 9090;
constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::uint16_t env_port(const char* name, std::uint16_t fallback) {
  const std::string text = env(name);
  if (text.empty()) return fallback;
  return base::parse_decimal_u16(text).value_or(fallback);
}

// Pushes the proxy's live events to every page.
class ShellEmitter final : public proxy::live::Emitter {
 public:
  explicit ShellEmitter(std::shared_ptr<shell::Shell> target) : shell_(std::move(target)) {}
  Result<> emit(std::string_view event, const std::string& json_payload) override {
    return shell_->emit(event, json_payload);
  }

 private:
  std::shared_ptr<shell::Shell> shell_;
};

// The application context, built on a thread of its own with a large stack.
struct Context {
  std::vector<shell::WindowDefinition> windows;
  shell::Permissions permissions;
  std::span<const shell::Asset> assets;
};

struct ContextJob {
  std::optional<Context> built;
  bool failed = false;
  static void* run(void* self) {
    auto* job = static_cast<ContextJob*>(self);
    try {
      job->built = Context{context::windows(), context::permissions(), context::assets()};
    } catch (...) {
      job->failed = true;
    }
    return nullptr;
  }
};

// Builds the context; exits the process (status 101) when it cannot.
Context build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attr, &ContextJob::run, &job) != 0) {
    platform::print_stderr_line("unable to create thread with 8MiB stack");
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "brelvo-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.built) {
    platform::print_stderr_line("creating the application context failed");
    std::exit(101);
  }
  return std::move(*job.built);
}

// Shows the main window's page: in the user's browser, or by printing its
// address (the native front shows its own windows).
void open_front(const shell::Shell& ui, FrontKind front) {
  if (front == FrontKind::kNative) return;
  const std::string url = ui.open_url("main");
  std::printf("Brelvo is running. Open its window at: %s\n", url.c_str());
  std::fflush(stdout);
  if (front != FrontKind::kBrowser) return;
  // Every local user can read a process's arguments: the browser gets a
  // one-time ticket, never the token. xdg-open may wait for the browser it
  // starts; keep it off the main thread.
  net::post(base::blocking_pool(), [ticket_url = ui.ticket_url("main")] {
    auto opened = platform::run_process("/usr/bin/xdg-open", {ticket_url});
    if (!opened)
      platform::print_stderr_line("open window failed: " + opened.error());
    else if (!opened->success())
      platform::print_stderr_line("open window failed: xdg-open ended with status " +
                                  std::to_string(opened->exit_code));
  });
}

unsigned runtime_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

int run_desktop(int argc, char** argv) {
  (void)argc;
  OPENSSL_init_ssl(0, nullptr);

  // One application per user: a second launch brings the first forward.
  auto runtime_dir = shell::runtime_dir();
  if (!runtime_dir) {
    platform::print_stderr_line("build Brelvo: " + runtime_dir.error());
    return 101;
  }
  auto instance = shell::acquire_instance(*runtime_dir);
  if (!instance) {
    platform::print_stderr_line("build Brelvo: " + instance.error());
    return 101;
  }
  if (!instance->has_value()) {
    auto focused = shell::focus_running_instance(*runtime_dir);
    if (!focused) {
      platform::print_stderr_line("Brelvo is already running but did not answer: " +
                                  focused.error());
      return 1;
    }
    return 0;
  }

  diagnostic_log::init();
  // Clients that end their connections in an error are ordinary; with a log
  // to keep them they stay off standard error.
  proxy::set_connection_error_log([](std::string_view line, std::uint64_t held_back) {
    diagnostic_log::event("info", "proxy", "connection-error",
                          "Client connection ended with an error",
                          {{"error", std::string(line)}, {"heldBack", held_back}});
  });
  auto opened = store::Store::open(platform::database_file());
  if (!opened) {
    platform::print_stderr_line("open brelvo database: " + nlohmann::json(opened.error()).dump());
    return 101;
  }
  const std::shared_ptr<store::Store> store = std::move(opened).value();
  auto runtime_state = std::make_shared<proxy::ProxyRuntime>();
  (void)certificate::ensure_ca();
  auto breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>(300000);

  // The runtime lives until the process ends: a job still running on the
  // blocking pool at exit (a helper exchange, a lookup) completes into its
  // caller's executor after the threads here are gone, and that executor
  // must still exist then (the main loop's executor is kept likewise).
  static auto* const runtime_context = new net::io_context(static_cast<int>(runtime_threads()));
  net::io_context& runtime = *runtime_context;
  const FrontKind front = choose_front();
  MainLoop main_loop(front);
  auto keep_running = net::make_work_guard(runtime);

  auto desktop = std::make_shared<Desktop>();
  desktop->state.store = store;
  desktop->state.proxy = runtime_state;
  desktop->state.breakpoints = breakpoints;
  desktop->system_proxy = system_proxy::default_client();
  desktop->main = main_loop.executor();
  desktop->runtime = runtime.get_executor();
  desktop->web = {env("BRELVO_ANALYTICS_URL"), env("BRELVO_CHANGELOG_URL")};

  Context context = build_context();

  bool exiting = false;
  bool relaunch = false;
  auto exit_sequence = [&](bool again) {
    if (exiting) return;
    exiting = true;
    relaunch = again;
    on_exit_event(*desktop);  // exit requested
    on_exit_event(*desktop);  // exit
    main_loop.stop();
  };
  // Caught from here on: a signal that comes while the windows are still being
  // set up (the interface's address is already published) runs the exit
  // sequence once the loop runs, instead of killing the program outright.
  main_loop.on_signals([&] { exit_sequence(false); });

  shell::Options options;
  options.app_version = std::string(base::kAppVersion);
  options.port = env_port("BRELVO_UI_PORT", 0);
  // The pages keep the user's preferences per origin: the same port next time
  // keeps them.
  if (env("BRELVO_UI_PORT").empty()) {
    auto data = platform::ensure_data_dir();
    auto file = platform::ui_port_file();
    if (data && file) options.port_file = *file;
  }
  options.windows = std::move(context.windows);
  options.permissions = std::move(context.permissions);
  options.assets = context.assets;
  options.state_dir = *runtime_dir;
  options.main = main_loop.executor();
  options.on_command = [desktop](shell::CommandCall call) {
    return dispatch_command(desktop, std::move(call));
  };
  options.on_menu = [desktop](const std::string& id) { on_menu_event(*desktop, id); };
  options.on_close_requested = [desktop](shell::CloseRequest& request) {
    on_close_requested(*desktop, request);
  };
  options.on_second_instance = [desktop](const std::string& activation) {
    on_second_instance(*desktop, activation);
  };
  options.on_exit_requested = [&exit_sequence](bool again) { exit_sequence(again); };
  auto updater = std::make_shared<updater::Updater>(updater::settings_from_build_and_environment());
  // The shell, once started, for the download progress (set on the main
  // thread before any handler runs there).
  auto progress_target = std::make_shared<std::weak_ptr<shell::Shell>>();
  options.on_updater = [progress_target, updater](const std::string& label, const std::string& op,
                                                  const nlohmann::json& args, shell::Reply reply) {
    auto emit = [target = *progress_target, label](std::string payload) {
      if (auto live = target.lock()) (void)live->emit_to(label, "updater-progress", payload);
    };
    updater::perform(updater, op, args, std::move(emit), [reply](bool ok, std::string text) {
      if (ok) {
        reply.ok(std::move(text));
      } else {
        reply.fail(std::move(text));
      }
    });
  };
  auto started = shell::Shell::start(std::move(options));
  if (!started) {
    platform::print_stderr_line("build Brelvo: " + started.error());
    return 101;
  }
  std::shared_ptr<shell::Shell> ui = std::move(started).value();
  *progress_target = ui;
  desktop->shell = ui.get();
  ui->set_menu(build_app_menu(false), "en");
  std::unique_ptr<NativeWindows> windows;
  if (front == FrontKind::kNative) {
    // Destroying the main window ends the application.
    auto made = open_native_windows(*ui, [&exit_sequence] { exit_sequence(false); });
    if (!made) {
      platform::print_stderr_line("build Brelvo: " + made.error());
      return 101;
    }
    windows = std::move(made).value();
  }

  std::vector<std::thread> workers;
  for (unsigned i = 0; i < runtime_threads(); ++i)
    workers.emplace_back([&runtime] { runtime.run(); });

  // Ready: the proxy's live events reach the pages from now on, the start-up
  // task starts the listener, and the main window opens.
  proxy::live::set_app(std::make_shared<ShellEmitter>(ui));
  net::co_spawn(runtime, startup_task(desktop, env_port("BRELVO_PROXY_PORT", kDefaultProxyPort)),
                [](std::exception_ptr e) {
                  if (e)
                    platform::print_stderr_line("start-up task failed: " + job_failure_text(e));
                });
  net::post(main_loop.executor(), [&] {
    on_ready(*desktop);
    open_front(*ui, front);
  });

  main_loop.run();

  if (windows) windows->close();
  ui->stop();
  // A clean stop (app/clean_stop.h): no connection is taken any more, and
  // the requests already read are answered and their flows stored, within
  // the bound, before the runtime stops and cuts what is left.
  close_requests();
  auto listener_stopped = std::make_shared<std::promise<void>>();
  net::co_spawn(runtime, stop_listener_for_exit(desktop->state),
                [listener_stopped](std::exception_ptr) { listener_stopped->set_value(); });
  // (A stop_proxy command under way holds the listener's lifecycle, for as
  // long as its system-proxy restore takes: not past the bound.)
  (void)listener_stopped->get_future().wait_for(kCleanStopBound);
  (void)finish_requests(*store, kCleanStopBound);
  keep_running.reset();
  runtime.stop();
  for (std::thread& worker : workers) worker.join();
  // Completions of flows still being written hold the connections' strands.
  store->wait_for_flow_writes();
  if (relaunch) {
    instance->reset();
    // After an update the running program's file is gone: start the new one.
    const std::string program = updater->relaunch_program().value_or("/proc/self/exe").string();
    argv[0] = const_cast<char*>(program.c_str());
    ::execv(program.c_str(), argv);
    platform::print_stderr_line("relaunch failed");
    return 1;
  }
  return 0;
}

}  // namespace brelvo::app
