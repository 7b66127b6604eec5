// The helper's core on a real file-backed store, with a hand-driven clock.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "helper/texts.h"
#include "helper_fixture.h"

namespace brelvo::helper::testing {
namespace {

const json kLoopbackList = json::array({"localhost", "127.0.0.1", "::1", "<local>"});

json applied_for(int port, json found) {
  found["HTTPEnable"] = 1;
  found["HTTPProxy"] = "127.0.0.1";
  found["HTTPPort"] = port;
  found["HTTPSEnable"] = 1;
  found["HTTPSProxy"] = "127.0.0.1";
  found["HTTPSPort"] = port;
  found["ExceptionsList"] = kLoopbackList;
  found["ProxyAutoConfigEnable"] = 0;
  found["ProxyAutoDiscoveryEnable"] = 0;
  return found;
}

// Checks, at every staged change, that the journal is already on disk.
class JournalFirst final : public NetPrefs {
 public:
  JournalFirst(NetPrefs& inner, std::filesystem::path journal)
      : inner_(inner), journal_(std::move(journal)) {}
  Result<std::unique_ptr<NetPrefsSession>> open(std::string_view name,
                                                std::optional<uid_t> user) override {
    auto session = inner_.open(name, user);
    if (!session) return session;
    return std::unique_ptr<NetPrefsSession>(
        std::make_unique<Session>(*this, std::move(session).value()));
  }
  std::vector<bool> journaled_at_set;

 private:
  struct Session final : NetPrefsSession {
    Session(JournalFirst& o, std::unique_ptr<NetPrefsSession> i) : owner(o), inner(std::move(i)) {}
    Result<> lock() override { return inner->lock(); }
    Result<std::vector<NetService>> services() override { return inner->services(); }
    Result<std::optional<ProxyConfig>> proxies(const std::string& id) override {
      return inner->proxies(id);
    }
    Result<> set_proxies(const std::string& id, const ProxyConfig& config) override {
      const json journal = read_json(owner.journal_);
      owner.journaled_at_set.push_back(!journal.is_discarded() && journal["services"].contains(id));
      return inner->set_proxies(id, config);
    }
    Result<> commit() override { return inner->commit(); }
    Result<> apply() override { return inner->apply(); }
    JournalFirst& owner;
    std::unique_ptr<NetPrefsSession> inner;
  };
  NetPrefs& inner_;
  std::filesystem::path journal_;
};

TEST(HelperEnable, JournalsBeforeChangingAndAppliesOnlyEnabledServicesWithProxies) {
  const json user{{"HTTPEnable", 1},
                  {"HTTPProxy", "corp"},
                  {"HTTPPort", 3128},
                  {"ExceptionsList", {"a.example"}},
                  {"SOCKSProxy", "s"}};
  HelperFixture f(std::vector<json>{
      service("A", "Wi-Fi", true, user), service("B", "Off", false, json::object()),
      service("C", "No proxies", true, std::nullopt), service("D", "Empty", true, nullptr)});
  JournalFirst watch(*f.prefs, f.journal_path());
  f.start(&watch);
  EXPECT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  EXPECT_EQ(watch.journaled_at_set, (std::vector<bool>{true, true}));
  EXPECT_EQ(f.helper->owner(), 1u);

  const json journal = read_json(f.journal_path());
  EXPECT_EQ(journal["version"], 1);
  EXPECT_EQ(journal["services"]["A"]["before"], user);
  EXPECT_EQ(journal["services"]["A"]["applied"], applied_for(8080, user));
  EXPECT_EQ(journal["services"]["D"]["before"], json::object());
  EXPECT_EQ(journal["services"]["D"]["applied"], applied_for(8080, json::object()));
  EXPECT_FALSE(journal["services"].contains("B"));
  EXPECT_FALSE(journal["services"].contains("C"));
  EXPECT_TRUE(journal["services"]["A"]["applied"]["HTTPPort"].is_number_integer());
  struct stat st {};
  ASSERT_EQ(::stat(f.journal_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(f.journal_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(f.stored("A", true), applied_for(8080, user));

  // Restore puts the user's settings back and retires.
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::ok(0));
  EXPECT_EQ(f.stored("A", true), user);
  EXPECT_EQ(f.stored("D"), json::object());
  EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
}

TEST(HelperEnable, RefusesBadPortsAndWhenNoServiceCanBeConfigured) {
  HelperFixture f;
  f.start();
  const json ports[] = {0, 65536, -1, "8080", 8080.5, true, nullptr};
  for (const json& port : ports) {
    SCOPED_TRACE(port.dump());
    json request = HelperFixture::enable(1);
    request["port"] = port;
    EXPECT_EQ(f.send(1, request), HelperFixture::failure(texts::kInvalidPort));
  }
  json missing = HelperFixture::enable(1);
  missing.erase("port");
  EXPECT_EQ(f.send(1, missing), HelperFixture::failure(texts::kInvalidPort));
  EXPECT_FALSE(f.helper->owner());

  HelperFixture none(std::vector<json>{service("A", "Off", false, json::object())});
  none.start();
  EXPECT_EQ(none.send(1, HelperFixture::enable(1)), HelperFixture::failure(texts::kNoService));
  EXPECT_FALSE(std::filesystem::exists(none.journal_path()));
  EXPECT_EQ(none.send(1, HelperFixture::enable(65535)), HelperFixture::failure(texts::kNoService));
}

TEST(HelperRefusals, AreTestedInOrder) {
  HelperFixture f;
  f.start();
  struct Case {
    const char* what;
    ClientId client;
    json request;
    json reply;
  };
  json v2 = HelperFixture::enable(8080);
  v2["version"] = 2;
  json no_version = HelperFixture::restore();
  no_version.erase("version");
  json status = HelperFixture::restore();
  status["operation"] = "status";
  json capital = HelperFixture::enable(8080);
  capital["operation"] = "Enable";
  const Case cases[] = {
      {"version 2", 1, v2, HelperFixture::failure(texts::kProtocolMismatch)},
      {"no version", 1, no_version, HelperFixture::failure(texts::kProtocolMismatch)},
      {"not an object", 1, json::array(), HelperFixture::failure(texts::kProtocolMismatch)},
      {"status", 1, status, HelperFixture::failure(texts::kUnknownOperation)},
      {"Enable", 1, capital, HelperFixture::failure(texts::kUnknownOperation)},
      {"owner enables", 1, HelperFixture::enable(8080), HelperFixture::ok(1)},
      {"second session", 2, HelperFixture::enable(9090),
       HelperFixture::failure(texts::kOtherSession)},
      {"second restores", 2, HelperFixture::restore(),
       HelperFixture::failure(texts::kOtherSession)},
      {"version before owner", 2, v2, HelperFixture::failure(texts::kProtocolMismatch)},
      {"owner again", 1, HelperFixture::enable(9090), HelperFixture::ok(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.send(c.client, c.request), c.reply);
  }
  EXPECT_EQ(f.stored("A")["HTTPPort"], 9090);
  EXPECT_EQ(read_json(f.journal_path())["services"]["A"]["before"],
            (json{{"HTTPEnable", 0}, {"SOCKSProxy", "s"}}));
}

TEST(HelperRestore, PutsBackOnlyGroupsStillAsApplied) {
  const json user{{"HTTPEnable", 1},
                  {"HTTPProxy", "corp"},
                  {"HTTPPort", 3128},
                  {"ExceptionsList", {"a.example"}},
                  {"ProxyAutoConfigEnable", 1},
                  {"SOCKSProxy", "s"}};
  HelperFixture f(std::vector<json>{service("A", "Wi-Fi", true, user)});
  f.start();
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  // The user changes the HTTP port and the exceptions during the session,
  // and a key the helper never touches.
  json changed = f.stored("A");
  changed["HTTPPort"] = 1234;
  changed["ExceptionsList"] = {"mine"};
  changed["SOCKSProxy"] = "t";
  f.set_stored("A", changed);
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::ok(0));
  json got = f.stored("A");
  EXPECT_EQ(got["HTTPPort"], 1234);
  EXPECT_EQ(got["HTTPProxy"], "127.0.0.1");   // group 1 stays as the user left it
  EXPECT_FALSE(got.contains("HTTPSEnable"));  // group 2 had no keys before: removed
  EXPECT_FALSE(got.contains("HTTPSPort"));
  EXPECT_EQ(got["ExceptionsList"], json({"mine"}));
  EXPECT_EQ(got["ProxyAutoConfigEnable"], 1);
  EXPECT_FALSE(got.contains("ProxyAutoDiscoveryEnable"));
  EXPECT_EQ(got["SOCKSProxy"], "t");
}

TEST(HelperRestore, AfterAFailedApplyStillApplies) {
  HelperFixture f;
  f.start();
  const json before = f.stored("A");
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  f.faults->fail_apply = true;
  // The restore commits the user's settings, then cannot apply them.
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::failure("injected apply failure"));
  EXPECT_EQ(f.stored("A"), before);
  EXPECT_EQ(f.stored("A", true)["HTTPProxy"], "127.0.0.1");
  EXPECT_EQ(read_json(f.journal_path())["applyPending"], true);
  // A later pass finds nothing left to write, but applies all the same: also
  // after a restart, from the journal on disk.
  f.faults->fail_apply = false;
  f.start();
  ASSERT_TRUE(f.helper->journal());
  EXPECT_TRUE(f.helper->restore().ok());
  EXPECT_EQ(f.stored("A", true), before);
  EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
}

TEST(HelperEnable, FailureAfterTheJournalRestoresAndReportsBoth) {
  struct Case {
    const char* what;
    bool FileStoreFaults::*fault;
    std::string error;
  };
  const Case cases[] = {
      // Nothing reached the store: the restore after it finds nothing to do.
      {"set", &FileStoreFaults::fail_set, "injected set failure"},
      {"commit", &FileStoreFaults::fail_commit, "injected commit failure"},
      // Committed but not applied: the restore after it cannot apply either.
      {"apply", &FileStoreFaults::fail_apply,
       "injected apply failure" + std::string(texts::kRestoreAfterFailure) +
           "injected apply failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HelperFixture f;
    f.start();
    const json before = f.stored("A");
    (*f.faults).*c.fault = true;
    EXPECT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::failure(c.error));
    EXPECT_FALSE(f.helper->owner());
    (*f.faults).*c.fault = false;
    EXPECT_TRUE(f.helper->restore().ok());
    EXPECT_EQ(f.stored("A"), before);
    EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
  }
  HelperFixture f;
  f.start();
  f.faults->fail_lock = true;
  EXPECT_EQ(f.send(1, HelperFixture::enable(8080)),
            HelperFixture::failure("injected lock failure"));
  EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
}

TEST(HelperEnable, EarlierJournalIsPutBackFirst) {
  HelperFixture f;
  f.start();
  const json before = f.stored("A");
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  // A crash: a new helper finds the journal and puts it back before its own.
  f.start();
  EXPECT_EQ(f.send(7, HelperFixture::enable(9090)), HelperFixture::ok(1));
  EXPECT_EQ(read_json(f.journal_path())["services"]["A"]["before"], before);
  EXPECT_EQ(f.stored("A")["HTTPPort"], 9090);

  f.faults->fail_commit = true;
  f.start();
  EXPECT_EQ(f.send(7, HelperFixture::enable(9091)),
            HelperFixture::failure(std::string(texts::kEarlierRestoreFailed) +
                                   "injected commit failure"));
  EXPECT_TRUE(std::filesystem::exists(f.journal_path()));
}

TEST(HelperLease, OwnerOrLastClientGoneFinishesWithRestore) {
  struct Case {
    const char* what;
    std::vector<ClientId> leave;  // in order; the last one ends the helper
  };
  const Case cases[] = {{"owner leaves, other stays", {1}},
                        {"other leaves first, then owner", {2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HelperFixture f;
    f.start();
    const json before = f.stored("A");
    ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
    ASSERT_TRUE(f.helper->accept(2, ::geteuid()));
    for (std::size_t i = 0; i < c.leave.size(); ++i) {
      EXPECT_FALSE(f.exit_status);
      f.helper->client_gone(c.leave[i]);
    }
    EXPECT_EQ(f.exit_status, 0);
    EXPECT_EQ(f.stored("A", true), before);
    EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
  }

  // Two clients, neither the owner: only the last one leaving ends it.
  HelperFixture f;
  f.start();
  ASSERT_TRUE(f.helper->accept(1, ::geteuid()));
  ASSERT_TRUE(f.helper->accept(2, ::geteuid()));
  f.helper->client_gone(1);
  EXPECT_FALSE(f.exit_status);
  f.helper->client_gone(2);
  EXPECT_EQ(f.exit_status, 0);
}

TEST(HelperLease, TwentySecondsWithoutOwnerFinishOnce) {
  HelperFixture f;
  f.start();
  f.clock.advance(std::chrono::milliseconds(19999));
  EXPECT_FALSE(f.exit_status);
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(f.exit_status, 0);

  // An owner at the mark: nothing then, and no later check.
  HelperFixture owned;
  owned.start();
  ASSERT_EQ(owned.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  owned.clock.advance(std::chrono::minutes(5));
  EXPECT_FALSE(owned.exit_status);
  owned.helper->terminate();  // SIGTERM
  EXPECT_EQ(owned.exit_status, 0);
  EXPECT_EQ(owned.stored("A", true)["HTTPEnable"], 0);
}

TEST(HelperLease, RestoreRetiresAndEnds200msLater) {
  HelperFixture f;
  f.start();
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::ok(0));
  EXPECT_TRUE(f.helper->retiring());
  EXPECT_FALSE(f.helper->owner());
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::failure(texts::kRetiring));
  EXPECT_FALSE(f.helper->accept(9, ::geteuid()));
  f.clock.advance(std::chrono::milliseconds(199));
  EXPECT_FALSE(f.exit_status);
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(f.exit_status, 0);

  // Restore without journal or legacy still succeeds and retires.
  HelperFixture idle;
  idle.start();
  EXPECT_EQ(idle.send(3, HelperFixture::restore()), HelperFixture::ok(0));
  EXPECT_TRUE(idle.helper->retiring());
}

TEST(HelperJournal, DamagedOrForeignRefusesEverythingAndKeepsTheFile) {
  const std::string cases[] = {
      R"({"version":2,"services":{}})",
      R"({"services":{}})",
      R"({"version":1,"services":[]})",
      R"({"version":1,"services":{"A":{"before":{}}}})",
      R"({"version":1,"services":{"A":{"before":[],"applied":{}}}})",
      R"({"version":1.5,"services":{}})",
      "not json",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    HelperFixture f;
    std::filesystem::create_directory(f.journal_path().parent_path());
    std::filesystem::permissions(f.journal_path().parent_path(), std::filesystem::perms::owner_all);
    write_text(f.journal_path(), text);
    std::filesystem::permissions(
        f.journal_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    f.start();
    EXPECT_TRUE(f.helper->journal_damaged());
    EXPECT_EQ(f.send(1, HelperFixture::enable(8080)),
              HelperFixture::failure(texts::kJournalDamaged));
    EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::failure(texts::kJournalDamaged));
    f.helper->terminate();
    EXPECT_EQ(f.exit_status, 1);
    EXPECT_EQ(f.log.back(),
              std::string(texts::kRecoveryFailedLog) + std::string(texts::kJournalDamaged));
    std::ifstream in(f.journal_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
}

TEST(HelperJournal, UnwritableJournalChangesNothing) {
  HelperFixture f;
  f.start();
  const json before = f.stored("A");
  // Group-writable directory: refused.
  std::filesystem::create_directory(f.journal_path().parent_path());
  std::filesystem::permissions(f.journal_path().parent_path(), std::filesystem::perms(0770));
  EXPECT_EQ(f.send(1, HelperFixture::enable(8080)),
            HelperFixture::failure(texts::kJournalWriteFailed));
  EXPECT_EQ(f.stored("A"), before);
  EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
}

json legacy_entry(const std::string& name, const json& web, const json& secure,
                  const json& domains) {
  json e{{"name", name}, {"web", web}, {"secure_web", secure}};
  if (!domains.is_null()) e["bypass_domains"] = domains;
  return e;
}

TEST(HelperLegacy, TakesOverServicesLeftOnLoopback) {
  const json left{{"HTTPEnable", 1},           {"HTTPProxy", "127.0.0.1"},  {"HTTPPort", 8888},
                  {"HTTPSEnable", 1},          {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", 8888},
                  {"ProxyAutoConfigEnable", 0}};
  const json https_only{{"HTTPSProxy", "127.0.0.1"}};
  HelperFixture f(std::vector<json>{service("A", "Wi-Fi", true, left),
                                    service("B", "Wi-Fi", true, https_only),
                                    service("C", "Ethernet", true, json{{"HTTPProxy", "corp"}}),
                                    service("D", "Gone", true, std::nullopt)});
  f.start();
  const json legacy{
      {"services",
       {legacy_entry("Wi-Fi", {{"enabled", true}, {"port", 3128}, {"server", "corp.example"}},
                     {{"enabled", false}, {"port", 0}, {"server", ""}}, {"*.local"}),
        legacy_entry("Ethernet", {{"enabled", false}, {"port", 0}, {"server", ""}},
                     {{"enabled", false}, {"port", 0}, {"server", ""}}, json::array()),
        legacy_entry("Nowhere", {{"enabled", false}, {"port", 0}, {"server", ""}},
                     {{"enabled", false}, {"port", 0}, {"server", ""}}, nullptr)}}};
  // A restore request takes the backup over and puts it back at once.
  EXPECT_EQ(f.send(1, HelperFixture::restore(legacy)), HelperFixture::ok(0));
  EXPECT_EQ(f.older.calls, 1);
  const json want_a{{"HTTPEnable", true},
                    {"HTTPProxy", "corp.example"},
                    {"HTTPPort", 3128},
                    {"HTTPSEnable", false},
                    {"HTTPSProxy", ""},
                    {"HTTPSPort", 0},
                    {"ExceptionsList", {"*.local"}},
                    {"ProxyAutoConfigEnable", 0}};
  EXPECT_EQ(f.stored("A", true), want_a);
  EXPECT_EQ(f.stored("B", true)["HTTPProxy"], "corp.example");
  EXPECT_EQ(f.stored("C", true), (json{{"HTTPProxy", "corp"}}));

  // An enable whose port is bad still leaves the backup's journal for the end.
  HelperFixture g(std::vector<json>{service("A", "Wi-Fi", true, left)});
  g.start();
  EXPECT_EQ(g.send(1, HelperFixture::enable(0, legacy)),
            HelperFixture::failure(texts::kInvalidPort));
  EXPECT_TRUE(std::filesystem::exists(g.journal_path()));
  g.helper->client_gone(1);
  EXPECT_EQ(g.exit_status, 0);
  EXPECT_EQ(g.stored("A", true)["HTTPProxy"], "corp.example");
}

TEST(HelperLegacy, RefusesABackupThatFailsItsChecksAndWritesNothing) {
  const json good_proxy{{"enabled", true}, {"port", 3128}, {"server", "corp.example"}};
  const json off{{"enabled", false}, {"port", 0}, {"server", ""}};
  auto with_proxy = [&](const json& web) {
    return json{{"services", {legacy_entry("Wi-Fi", web, off, json::array())}}};
  };
  json many = json{{"services", json::array()}};
  for (int i = 0; i < 65; ++i) many["services"].push_back(legacy_entry("Wi-Fi", off, off, nullptr));
  json long_list = json::array();
  for (int i = 0; i < 257; ++i) long_list.push_back("h" + std::to_string(i));
  const std::pair<const char*, json> cases[] = {
      {"fraction port", with_proxy({{"enabled", true}, {"port", 3128.5}, {"server", "corp"}})},
      {"text port", with_proxy({{"enabled", true}, {"port", "3128"}, {"server", "corp"}})},
      {"boolean port", with_proxy({{"enabled", true}, {"port", true}, {"server", "corp"}})},
      {"port 0 with server", with_proxy({{"enabled", true}, {"port", 0}, {"server", "corp"}})},
      {"port too big", with_proxy({{"enabled", true}, {"port", 65536}, {"server", "corp"}})},
      {"space in host", with_proxy({{"enabled", true}, {"port", 1}, {"server", "a b"}})},
      {"control in host", with_proxy({{"enabled", true}, {"port", 1}, {"server", "a\nb"}})},
      {"long host",
       with_proxy({{"enabled", true}, {"port", 1}, {"server", std::string(254, 'a')}})},
      {"enabled as number", with_proxy({{"enabled", 1}, {"port", 1}, {"server", "a"}})},
      {"services not a list", json{{"services", json::object()}}},
      {"too many services", many},
      {"too many exceptions",
       json{{"services", {legacy_entry("Wi-Fi", good_proxy, off, long_list)}}}},
      {"exception with space",
       json{{"services", {legacy_entry("Wi-Fi", good_proxy, off, {"a b"})}}}},
      {"name not a text", json{{"services", {legacy_entry("Wi-Fi", good_proxy, off, nullptr)}}}},
      {"not an object", json::array({"Wi-Fi"})},
      {"a text", json("Wi-Fi")},
      {"no services", json::object()},
  };
  for (const auto& [what, legacy] : cases) {
    SCOPED_TRACE(what);
    json bad = legacy;
    if (std::string_view(what) == "name not a text") bad["services"][0]["name"] = 7;
    HelperFixture f(
        std::vector<json>{service("A", "Wi-Fi", true, json{{"HTTPProxy", "127.0.0.1"}})});
    f.start();
    // Its own text: no journal exists, so none can be damaged.
    EXPECT_EQ(f.send(1, HelperFixture::restore(bad)),
              HelperFixture::failure(texts::kLegacyBackupInvalid));
    EXPECT_EQ(f.send(1, HelperFixture::enable(8080, bad)),
              HelperFixture::failure(texts::kLegacyBackupInvalid));
    EXPECT_FALSE(std::filesystem::exists(f.journal_path()));
    EXPECT_EQ(f.stored("A"), (json{{"HTTPProxy", "127.0.0.1"}}));
  }
  // The largest good backup passes.
  json big = json{{"services", json::array()}};
  for (int i = 0; i < 64; ++i)
    big["services"].push_back(legacy_entry("Wi-Fi", good_proxy, off, json::array()));
  big["services"][0]["bypass_domains"] = json(std::vector<std::string>(256, "h"));
  HelperFixture f(std::vector<json>{service("A", "Wi-Fi", true, json{{"HTTPProxy", "127.0.0.1"}})});
  f.start();
  EXPECT_EQ(f.send(1, HelperFixture::restore(big)), HelperFixture::ok(0));
}

TEST(HelperLegacy, IgnoredWhileTheHelperHoldsAJournal) {
  HelperFixture f;
  f.start();
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  const json bad{{"services", "not a list"}};
  EXPECT_EQ(f.send(1, HelperFixture::enable(9090, bad)), HelperFixture::ok(1));
}

TEST(HelperOlder, RemovalFailureBlocksEnableButNotRestore) {
  HelperFixture f;
  f.start();
  const json before = f.stored("A");
  ASSERT_EQ(f.send(1, HelperFixture::enable(8080)), HelperFixture::ok(1));
  f.older.failure = std::string(texts::kOlderToolNotRemoved);
  EXPECT_EQ(f.send(1, HelperFixture::enable(9090)),
            HelperFixture::failure(texts::kOlderToolNotRemoved));
  EXPECT_EQ(f.send(1, HelperFixture::restore()), HelperFixture::ok(0));
  EXPECT_EQ(f.stored("A", true), before);
  ASSERT_FALSE(f.log.empty());
  EXPECT_EQ(f.log.back(),
            "Older helper removal failed: " + std::string(texts::kOlderToolNotRemoved));
}

}  // namespace
}  // namespace brelvo::helper::testing
