#pragma once
// Stopping a running brelvo program in the middle of a load: a loopback
// upstream, many plain clients that each send one request after another
// (each with a path of its own) until the proxy refuses them, the paths of
// the answers they received whole, and what the program left in its
// database once it has exited.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/wait.h"

namespace brelvo::testing {

class LoadThroughProxy {
 public:
  // `clients` clients of the proxy on `proxy_port`; every third one asks
  // for `large_bytes` of body (so that the store's writer falls behind and
  // flows wait for room in its budget), the others for two bytes.
  LoadThroughProxy(std::uint16_t proxy_port, int clients, std::size_t large_bytes)
      : proxy_port_(proxy_port),
        large_bytes_(large_bytes),
        upstream_(io_, {boost::asio::ip::address_v4::loopback(), 0}),
        clients_(clients) {
    boost::asio::co_spawn(io_, serve_upstream(), boost::asio::detached);
    for (int i = 0; i < clients; ++i) boost::asio::co_spawn(io_, client(i), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoadThroughProxy() {
    io_.stop();
    thread_.join();
  }

  // Waits until at least `count` answers were received whole.
  bool wait_answers(std::size_t count) {
    std::unique_lock lock(mutex_);
    return wait_until(
        changed_, lock, [&] { return answered_.size() >= count; }, "answers through the proxy");
  }
  // Waits until every client has ended (the proxy refused its connection).
  bool wait_clients_ended() {
    std::unique_lock lock(mutex_);
    return wait_until(
        changed_, lock, [&] { return ended_ == clients_; }, "the clients to be refused");
  }
  // The paths of the answers received whole.
  std::set<std::string> answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  boost::asio::awaitable<void> serve_upstream() {
    for (;;) {
      auto [error, socket] =
          co_await upstream_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return;
      boost::asio::co_spawn(io_, answer(std::move(socket)), boost::asio::detached);
    }
  }
  // Answers every request of the connection: a large body for a path
  // under /large/.
  boost::asio::awaitable<void> answer(tcp::socket socket) {
    std::string buffer;
    for (;;) {
      auto [error, n] = co_await boost::asio::async_read_until(
          socket, boost::asio::dynamic_buffer(buffer), "\r\n\r\n",
          boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return;
      const bool large = buffer.find(" /large/") != std::string::npos;
      buffer.erase(0, n);
      const std::string body = large ? std::string(large_bytes_, 'x') : "ok";
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      auto [write_error, written] = co_await boost::asio::async_write(
          socket, boost::asio::buffer(reply), boost::asio::as_tuple(boost::asio::use_awaitable));
      if (write_error) co_return;
    }
  }
  // One request per connection (a plain proxy connection serves one) until
  // a connection is refused. An answer counts when it came whole: its status
  // line, and as many body bytes as its length says.
  boost::asio::awaitable<void> client(int index) {
    const std::string origin = "127.0.0.1:" + std::to_string(upstream_.local_endpoint().port());
    const std::string kind = index % 3 == 0 ? "/large/" : "/small/";
    for (int turn = 0;; ++turn) {
      tcp::socket socket(io_);
      auto [connect_error] =
          co_await socket.async_connect({boost::asio::ip::address_v4::loopback(), proxy_port_},
                                        boost::asio::as_tuple(boost::asio::use_awaitable));
      if (connect_error) break;
      const std::string path = kind + std::to_string(index) + "-" + std::to_string(turn);
      const std::string request =
          "GET http://" + origin + path + " HTTP/1.1\r\nHost: " + origin + "\r\n\r\n";
      auto [write_error, written] = co_await boost::asio::async_write(
          socket, boost::asio::buffer(request), boost::asio::as_tuple(boost::asio::use_awaitable));
      if (write_error) continue;
      std::string reply;
      co_await boost::asio::async_read(socket, boost::asio::dynamic_buffer(reply),
                                       boost::asio::as_tuple(boost::asio::use_awaitable));
      if (whole_answer(reply)) {
        std::lock_guard lock(mutex_);
        answered_.insert(path);
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  static bool whole_answer(const std::string& reply) {
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0) return false;
    const auto head_end = reply.find("\r\n\r\n");
    const auto length_at = reply.find("Content-Length: ");
    if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end)
      return false;
    const std::size_t length = std::stoul(reply.substr(length_at + 16));
    return reply.size() - (head_end + 4) == length;
  }

  std::uint16_t proxy_port_;
  std::size_t large_bytes_;
  boost::asio::io_context io_;
  tcp::acceptor upstream_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> answered_;  // guarded by mutex_
  const int clients_;
  int ended_ = 0;  // guarded by mutex_
};

// What a stopped program left beside its database: the journal files that
// hold something (a hot journal needs recovery at the next open), each as
// "name: bytes".
inline std::vector<std::string> leftover_journals(const std::filesystem::path& database) {
  std::vector<std::string> found;
  for (const char* suffix : {"-journal", "-wal"}) {
    const std::filesystem::path file = database.string() + suffix;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > 0) found.push_back(file.filename().string() + ": " + std::to_string(size));
  }
  return found;
}

// The paths of the flows in the database, read with SQLite itself, and its
// integrity check's answer ("ok" when sound).
struct StoredFlows {
  std::set<std::string> paths;
  std::string integrity;
};
inline StoredFlows read_stored_flows(const std::filesystem::path& database) {
  StoredFlows out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
  }
  auto each_row = [db](const char* sql, auto&& take) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      take(text ? std::string(reinterpret_cast<const char*>(text)) : std::string());
    }
    sqlite3_finalize(stmt);
  };
  each_row("PRAGMA integrity_check", [&](std::string row) { out.integrity += row; });
  each_row("SELECT json_extract(data, '$.path') FROM flows",
           [&](std::string path) { out.paths.insert(std::move(path)); });
  sqlite3_close(db);
  return out;
}

// The answered paths that have no stored flow.
inline std::vector<std::string> lost_flows(const std::set<std::string>& answered,
                                           const std::set<std::string>& stored) {
  std::vector<std::string> lost;
  for (const std::string& path : answered)
    if (stored.count(path) == 0) lost.push_back(path);
  return lost;
}

}  // namespace brelvo::testing
