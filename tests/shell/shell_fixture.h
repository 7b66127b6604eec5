#pragma once
// A real shell on loopback with a small fixture page, its main executor run
// by a thread of the test, and handlers that record what they were given.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "support/gzip.h"
#include "support/shell_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace brelvo::shell {

inline constexpr std::string_view kIndexHtml =
    "<!doctype html><html><head><title>Fixture</title>"
    "<script type=\"module\" src=\"/assets/x.js\"></script></head><body></body></html>";
inline constexpr std::string_view kPlainHtml =
    "<!doctype html><html><head><title>Plain</title></head><body></body></html>";
inline constexpr std::string_view kScript = "console.log('fixture');\n";

// What the handlers saw, on the main executor's thread.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> menu_ids;
  std::vector<std::string> close_requests;
  std::vector<bool> exits;  // relaunch flags
  int second_instances = 0;
  std::vector<std::string> activations;  // of each second instance
  bool prevent_close = false;
  std::vector<Reply> held;       // replies of "hold", answered by the test
  std::string current = "null";  // the answer of "current", set by the test

  template <class Predicate>
  bool wait(Predicate done, const std::string& what) {
    std::unique_lock lock(mutex);
    return testing::wait_until(cv, lock, done, what);
  }
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    gzips_ = {testing::gzip_compress(kIndexHtml), testing::gzip_compress(kScript),
              testing::gzip_compress(kPlainHtml)};
    assets_ = {
        Asset{"/index.html", "text/html; charset=utf-8", gzips_[0], kIndexHtml.size()},
        Asset{"/assets/x.js", "text/javascript", gzips_[1], kScript.size()},
        Asset{"/plain.html", "text/html; charset=utf-8", gzips_[2], kPlainHtml.size()},
    };
  }

  void SetUp() override {
    main_thread_ = std::thread([this] { main_io_.run(); });
    Options options;
    options.app_version = "1.2.3";
    options.windows = {{"main", "/index.html", "Brelvo", true, true},
                       {"settings", "/index.html?window=settings", "Settings", false, false},
                       {"updater", "/index.html?window=updater", "Updater", false, false}};
    for (const char* op :
         {"app.name", "app.version", "event.emit", "event.emitTo", "window.hide", "window.setTitle",
          "window.setTheme", "window.setBackgroundColor", "window.isVisible", "window.isFullscreen",
          "window.title", "process.relaunch", "updater.check", "menu.new",
          "window.startDragging"}) {
      options.permissions[op] = {"main", "settings", "updater"};
    }
    options.assets = assets_;
    options.state_dir = dir_.path();
    options.main = main_io_.get_executor();
    options.on_command = [this](CommandCall call) { return command(std::move(call)); };
    options.on_menu = [this](const std::string& id) {
      std::lock_guard lock(seen_.mutex);
      seen_.menu_ids.push_back(id);
      seen_.cv.notify_all();
    };
    options.on_close_requested = [this](CloseRequest& request) {
      std::lock_guard lock(seen_.mutex);
      seen_.close_requests.push_back(request.label);
      request.prevented = seen_.prevent_close;
      seen_.cv.notify_all();
    };
    options.on_second_instance = [this](const std::string& activation) {
      std::lock_guard lock(seen_.mutex);
      ++seen_.second_instances;
      seen_.activations.push_back(activation);
      seen_.cv.notify_all();
    };
    options.on_exit_requested = [this](bool relaunch) {
      std::lock_guard lock(seen_.mutex);
      seen_.exits.push_back(relaunch);
      seen_.cv.notify_all();
    };
    auto started = Shell::start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.error();
    shell_ = std::move(started).value();
  }

  void TearDown() override {
    pages_.clear();
    if (shell_) shell_->stop();
    work_.reset();
    testing::join_within(main_thread_, "the main executor's thread");
    for (auto& t : answer_threads_) testing::join_within(t, "a thread answering a call");
    seen_.held.clear();
  }

  // The commands of the fixture application.
  bool command(CommandCall call) {
    if (call.name == "echo") {
      call.reply.ok(call.args.dump());
    } else if (call.name == "whoami") {
      call.reply.ok(nlohmann::json(call.window).dump());
    } else if (call.name == "fail") {
      call.reply.fail("it broke");
    } else if (call.name == "elsewhere") {
      // Answered from a thread of its own, as a blocking job would.
      answer_threads_.emplace_back([reply = call.reply] { reply.ok(R"({"from":"thread"})"); });
    } else if (call.name == "hold") {
      std::lock_guard lock(seen_.mutex);
      seen_.held.push_back(call.reply);
      seen_.cv.notify_all();
    } else if (call.name == "current") {
      std::lock_guard lock(seen_.mutex);
      call.reply.ok(seen_.current);
    } else if (call.name == "drop") {
      // Leaves the call unanswered: the last copy of the reply goes away.
    } else {
      return false;
    }
    return true;
  }

  testing::ShellClient& page(const std::string& label = "main") {
    pages_.push_back(testing::ShellClient::open(shell_->port(), shell_->token(), label));
    return *pages_.back();
  }

  // A cacheable call naming `since` (none when null); its reply frame.
  nlohmann::json cached_call(testing::ShellClient& page, const std::string& cmd,
                             const nlohmann::json& args, const nlohmann::json& since) {
    nlohmann::json frame = {
        {"t", "invoke"}, {"id", ++last_call_id_}, {"cmd", cmd}, {"args", args}, {"cache", true}};
    if (!since.is_null()) frame["since"] = since;
    page.send_text(frame.dump());
    return page.wait_reply_frame(last_call_id_);
  }

  // The text the command "current" answers with from now on.
  void set_current(std::string text) {
    std::lock_guard lock(seen_.mutex);
    seen_.current = std::move(text);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(shell_->port()); }

  testing::TempDir dir_;
  std::vector<std::string> gzips_;
  std::vector<Asset> assets_;
  boost::asio::io_context main_io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      main_io_.get_executor()};
  std::thread main_thread_;
  std::vector<std::thread> answer_threads_;  // main executor's thread only, until TearDown
  Seen seen_;
  std::unique_ptr<Shell> shell_;
  std::vector<std::unique_ptr<testing::ShellClient>> pages_;
  std::int64_t last_call_id_ = 1000;  // ids of cached_call
};

}  // namespace brelvo::shell
