#include "platform/uuid.h"

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brelvo::platform {
namespace {

TEST(Uuid, DistinctAcrossThreads) {
  // Each thread draws its own random bytes, several times over.
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(uuid_v4());
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : made) seen.insert(list.begin(), list.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
  // Each in the version 4 form: lower-case hex in groups of 8-4-4-4-12,
  // version nibble 4, variant bits 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const std::string& id : seen) ASSERT_TRUE(std::regex_match(id, form)) << id;
}

TEST(Uuid, AForkedChildDrawsItsOwn) {
  (void)uuid_v4();  // this thread holds drawn bytes now
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = uuid_v4();
    const bool written = ::write(out[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  const std::string ours = uuid_v4();
  std::string theirs(36, '\0');
  ASSERT_EQ(::read(out[0], theirs.data(), theirs.size()), 36);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_NE(theirs, ours) << "the child handed out the bytes its parent took next";
}

}  // namespace
}  // namespace brelvo::platform
