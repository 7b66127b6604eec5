#pragma once
// A desktop application's shared state for tests of the command bodies and
// the start-up task: a real store and diagnostic log in a temporary data
// directory (BRELVO_DATA_DIR points there), a main thread, an async runtime
// of two threads, and a system-proxy client that the test scripts (the
// privileged helper does not run in tests).
#include <gtest/gtest.h>

#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/diagnostic_log.h"
#include "proxy/listener/runtime.h"
#include "rules/breakpoint_queue.h"
#include "store/store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "system_proxy/client.h"

namespace brelvo::testing {

// A system-proxy client whose answers the test sets. Each call is logged as
// "enable 127.0.0.1:port", "restore", "status" or "open-settings". With
// `hold` set, a call waits until release() (so a test can see what else
// waits meanwhile); `throws` makes the work fail as a job.
class StandInSystemProxy final : public system_proxy::Client {
 public:
  Result<> enable_result;
  Result<> restore_result;
  Result<nlohmann::json> status_result = nlohmann::json{{"status", "ready"}};
  bool throws = false;

  Result<> enable(std::string_view host, std::uint16_t port) override {
    enter("enable " + std::string(host) + ":" + std::to_string(port));
    return enable_result;
  }
  Result<> restore() override {
    enter("restore");
    return restore_result;
  }
  Result<nlohmann::json> status() override {
    enter("status");
    return status_result;
  }
  Result<> open_settings() override {
    enter("open-settings");
    return {};
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    cv_.notify_all();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` calls were made (held calls included).
  bool wait_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return wait_until(
        cv_, lock, [&] { return calls_.size() >= count; }, "system-proxy calls");
  }

 private:
  void enter(std::string call) {
    std::unique_lock lock(mutex_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
    wait_until(
        cv_, lock, [&] { return !held_; }, "the held system-proxy call to be released");
    if (throws) throw std::runtime_error("helper crashed");
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;  // guarded by mutex_
  bool held_ = false;               // guarded by mutex_
};

class DesktopFixture {
 public:
  DesktopFixture()
      : data_env_("BRELVO_DATA_DIR", data_.path().string()),
        main_work_(main_.get_executor()),
        work_(runtime_.get_executor()) {
    app::diagnostic_log::init();
    auto opened = store::Store::open(data_.path() / "brelvo" / "brelvo.db");
    if (!opened) throw std::runtime_error(opened.error());
    desktop = std::make_shared<app::Desktop>();
    desktop->state.store = opened.value();
    desktop->state.proxy = std::make_shared<proxy::ProxyRuntime>();
    desktop->state.breakpoints = std::make_shared<rules::breakpoint::BreakpointQueue>(300000);
    desktop->system_proxy = system_proxy;
    desktop->main = main_.get_executor();
    desktop->runtime = runtime_.get_executor();
    threads_.emplace_back([this] { main_.run(); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { runtime_.run(); });
  }

  ~DesktopFixture() {
    main_work_.reset();
    work_.reset();
    main_.stop();
    runtime_.stop();
    for (auto& thread : threads_) join_within(thread, "the runtime's threads");
    desktop->state.store->wait_for_flow_writes();
  }

  // Runs `task` on the runtime and waits for its value.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = start(std::move(task));
    return get_within(done, "a task on the runtime");
  }
  // Starts `task` on the runtime; its value arrives in the future.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto done = promise->get_future();
    boost::asio::co_spawn(runtime_, deliver(std::move(task), promise),
                          [promise](std::exception_ptr e) {
                            if (e) promise->set_exception(e);
                          });
    return done;
  }

  // Every diagnostic record so far as {level, component, event, fields}.
  std::vector<nlohmann::json> records() {
    auto tail = app::diagnostic_log::tail(1000);
    EXPECT_TRUE(tail.ok()) << tail.error();
    std::vector<nlohmann::json> out;
    if (!tail) return out;
    for (auto& record : tail.value()) {
      if (record.value("event", "") == "startup") continue;  // the log's own first record
      out.push_back({record["level"], record["component"], record["event"], record["fields"]});
    }
    return out;
  }

  const std::filesystem::path& data_dir() const { return data_.path(); }

  std::shared_ptr<StandInSystemProxy> system_proxy = std::make_shared<StandInSystemProxy>();
  std::shared_ptr<app::Desktop> desktop;

 private:
  // Results need not be default-constructible, so they do not cross co_spawn.
  template <class T>
  static boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task,
                                              std::shared_ptr<std::promise<T>> promise) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  }

  TempDir data_;
  ScopedEnv data_env_;
  boost::asio::io_context main_{1};  // the main thread
  boost::asio::io_context runtime_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> main_work_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace brelvo::testing
