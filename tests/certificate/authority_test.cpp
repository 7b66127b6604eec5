// The authority's files: creation, the failures of issuing, concurrency,
// reset, export and import.
#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>

#include "certificate/pem_text.h"
#include "support/settle_clock.h"
#include "support/without_account.h"
#include "test_env.h"

namespace brelvo::certificate::testing {
namespace {

using Authority = CertificateTest;

TEST_F(Authority, AMissingFileReplacesThePair) {
  for (const char* missing : {kCertificateFile, kKeyFile}) {
    SCOPED_TRACE(missing);
    ASSERT_TRUE(ensure_ca().ok());
    const std::string old_cert = read_bytes(ca_path());
    const std::string old_key = read_bytes(key_path());
    fs::remove(cert_dir() / missing);
    ASSERT_TRUE(ensure_ca().ok());
    EXPECT_NE(read_bytes(ca_path()), old_cert);
    EXPECT_NE(read_bytes(key_path()), old_key);
    x509::X509Ptr cert = load_cert(ca_path());
    auto key = x509::parse_private_key_pem(read_bytes(key_path()));
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(X509_check_private_key(cert.get(), key->get()), 1);
  }
}

TEST_F(Authority, IssuingReportsBrokenFiles) {
  ASSERT_TRUE(ensure_ca().ok());
  const std::string good_cert = read_bytes(ca_path());
  const std::string good_key = read_bytes(key_path());
  // A second, unrelated pair for the mismatch case.
  const fs::path other = root() / "other";
  {
    ScopedEnv data("BRELVO_DATA_DIR", other.string());
    ASSERT_TRUE(ensure_ca().ok());
  }
  const std::string other_key = read_bytes(other / "brelvo" / "certificates" / kKeyFile);

  struct Case {
    std::string name;
    std::string cert;
    std::string key;
    std::string error_prefix;
  };
  const Case cases[] = {
      // The key is parsed first.
      {"both garbage", "garbage", "garbage", "Failed to parse root private key: "},
      {"certificate garbage", "garbage", good_key, "Failed to parse root certificate: "},
      {"key of another authority", good_cert, other_key,
       "Failed to load certificate issuer: the private key does not belong to the certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(ca_path(), c.cert);
    write_bytes(key_path(), c.key);
    // Both files exist, so ensuring succeeds without reading them.
    EXPECT_TRUE(ensure_ca().ok());
    auto issued = issue_server_certificate("example.test");
    ASSERT_FALSE(issued.ok());
    EXPECT_TRUE(issued.error().starts_with(c.error_prefix)) << issued.error();
    // A failed leaf changes nothing on disk.
    EXPECT_EQ(read_bytes(ca_path()), c.cert);
    EXPECT_EQ(read_bytes(key_path()), c.key);
  }

  write_bytes(ca_path(), good_cert);
  write_bytes(key_path(), good_key);
  auto bad_host = issue_server_certificate("bücher.example");
  ASSERT_FALSE(bad_host.ok());
  EXPECT_TRUE(bad_host.error().starts_with("Failed to create host certificate: "))
      << bad_host.error();
}

TEST_F(Authority, NoDataDirectoryIsReported) {
  // With HOME empty the account's home would serve: only an account without
  // one leaves no data directory.
  ScopedEnv data("BRELVO_DATA_DIR", "");
  ScopedEnv xdg("XDG_DATA_HOME", "");
  ScopedEnv home("HOME", "");
  auto seen = brelvo::testing::run_without_account([] {
    auto made = ensure_ca();
    return made ? "made " + made->string() : made.error();
  });
  if (!seen) GTEST_SKIP() << "cannot run a process as a user id without an account here";
  EXPECT_EQ(*seen, "Unable to determine the application data directory");
}

TEST_F(Authority, OpenDirectoriesAroundTheKeyAreNarrowed) {
  // Directories left open to everyone (an old install, a careless umask):
  // another user could swap the key in them.
  fs::create_directories(cert_dir());
  for (const fs::path& dir : {cert_dir().parent_path(), cert_dir()})
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(ensure_ca().ok());
  EXPECT_EQ(file_mode(cert_dir().parent_path()), 0700u);
  EXPECT_EQ(file_mode(cert_dir()), 0700u);
  EXPECT_EQ(file_mode(key_path()), 0600u);
}

TEST_F(Authority, ACertificateThatCannotBeSavedTakesItsNewKeyAlong) {
  // A directory in the certificate's place makes its final rename fail
  // after the new key has been written.
  fs::create_directories(ca_path());
  auto made = ensure_ca();
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().starts_with("Failed to save certificate: ")) << made.error();
  EXPECT_FALSE(fs::exists(key_path()));

  fs::remove(ca_path());
  ASSERT_TRUE(ensure_ca().ok());
  auto issued = issue_server_certificate("example.test");
  EXPECT_TRUE(issued.ok()) << issued.error();
}

TEST_F(Authority, ConcurrentFirstTunnelsShareOnePair) {
  // The first tunnels after a start all find the files missing at once.
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::string> leaves(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto issued = issue_server_certificate("host" + std::to_string(i) + ".test");
      if (issued.ok())
        leaves[i] = issued->chain_der[0];
      else
        errors[i] = issued.error();
    });
  }
  for (auto& t : threads) t.join();

  x509::X509Ptr ca = load_cert(ca_path());
  ASSERT_TRUE(ca);
  auto key = x509::parse_private_key_pem(read_bytes(key_path()));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(X509_check_private_key(ca.get(), key->get()), 1);
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(errors[i], "");
    x509::X509Ptr leaf = der_cert(leaves[i]);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1)
        << "signed by the pair on disk";
  }
}

TEST_F(Authority, ResetMakesANewAuthority) {
  ASSERT_TRUE(ensure_ca().ok());
  ASSERT_TRUE(issue_server_certificate("example.test").ok());  // the old pair, parsed and kept
  const std::string old_cert = read_bytes(ca_path());
  auto after = reset();
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_TRUE(after->exists);
  EXPECT_FALSE(after->trusted_on_mac);
  EXPECT_NE(read_bytes(ca_path()), old_cert);
  auto issued = issue_server_certificate("example.test");
  ASSERT_TRUE(issued.ok()) << issued.error();
  x509::X509Ptr ca = load_cert(ca_path());
  EXPECT_EQ(X509_verify(der_cert(issued->chain_der[0]).get(), X509_get0_pubkey(ca.get())), 1);
}

TEST_F(Authority, IssuingFollowsTheFilesOnDisk) {
  // Two pairs to swap in: this directory's own and another one's.
  ASSERT_TRUE(ensure_ca().ok());
  struct Pair {
    std::string cert, key;
  };
  const Pair first{read_bytes(ca_path()), read_bytes(key_path())};
  const fs::path other = root() / "other";
  {
    ScopedEnv data("BRELVO_DATA_DIR", other.string());
    ASSERT_TRUE(ensure_ca().ok());
  }
  const fs::path other_dir = other / "brelvo" / "certificates";
  const Pair second{read_bytes(other_dir / kCertificateFile), read_bytes(other_dir / kKeyFile)};
  const auto issued_by = [&](const Pair& pair) {
    auto issued = issue_server_certificate("example.test");
    EXPECT_TRUE(issued.ok()) << issued.error();
    if (!issued) return false;
    auto ca = x509::parse_certificate_pem(pair.cert);
    return ca &&
           X509_verify(der_cert(issued->chain_der[0]).get(), X509_get0_pubkey(ca->get())) == 1;
  };
  // Decoded authorities are kept while the files look unchanged, and that
  // look is trusted only for files not changed in the last seconds: let
  // that long pass before a replacement so that it replaces a trusted one
  // (whole seconds are compared, so one more than the window), and give
  // each file written the time of the moved clock.
  brelvo::testing::SettleClock clock;
  const auto settle = [&] { clock.advance(std::chrono::seconds(3)); };

  struct Step {
    const char* name;
    const Pair* pair;
    bool in_place;  // written over the old file, else renamed over it
    bool settle_first;
  };
  const Step steps[] = {
      {"renamed, just written", &second, false, false},
      {"in place, just written", &first, true, false},
      {"in place, after a settled one", &second, true, true},
      {"renamed, after a settled one", &first, false, true},
  };
  EXPECT_TRUE(issued_by(first));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.settle_first) {
      settle();
      ASSERT_NE(step.pair, nullptr);
      EXPECT_FALSE(issued_by(*step.pair)) << "the previous pair is still in place";
    }
    if (step.in_place) {
      write_bytes(ca_path(), step.pair->cert);
      write_bytes(key_path(), step.pair->key);
    } else {
      ASSERT_TRUE(atomic_write(key_path(), step.pair->key, 0600).ok());
      ASSERT_TRUE(atomic_write(ca_path(), step.pair->cert, 0644).ok());
    }
    clock.stamp(key_path());
    clock.stamp(ca_path());
    EXPECT_TRUE(issued_by(*step.pair));
    EXPECT_TRUE(issued_by(*step.pair)) << "and again";
  }
}

TEST_F(Authority, ExportCopiesTheCertificate) {
  const fs::path out = root() / "out";
  fs::create_directories(out);
  write_bytes(out / kCertificateFile, "an older export");
  auto written = export_to(out);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, (out / kCertificateFile).string());
  EXPECT_EQ(read_bytes(out / kCertificateFile), read_bytes(ca_path()));

  // Only a regular file is replaced.
  const fs::path odd = root() / "odd";
  fs::create_directories(odd);
  ASSERT_EQ(::mkfifo((odd / kCertificateFile).c_str(), 0600), 0);
  auto to_fifo = export_to(odd);
  ASSERT_FALSE(to_fifo.ok());
  EXPECT_EQ(to_fifo.error(), "Export failed: refusing to write " +
                                 (odd / kCertificateFile).string() + ": it is not a regular file");
  EXPECT_EQ(fs::status(odd / kCertificateFile).type(), fs::file_type::fifo);

  auto missing = export_to(root() / "no-such-dir");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Export failed: No such file or directory (os error 2)");

  // A directory where no file can be made (not even by root): the text
  // names the exported file once, and not the temporary file beside it.
  auto unwritable = export_to("/proc");
  ASSERT_FALSE(unwritable.ok());
  const std::string named = "/proc/" + std::string(kCertificateFile);
  EXPECT_TRUE(
      unwritable.error().starts_with("Export failed: failed to create file " + named + ": "))
      << unwritable.error();
  EXPECT_EQ(unwritable.error().find(named, unwritable.error().find(named) + 1), std::string::npos)
      << unwritable.error();
  EXPECT_EQ(unwritable.error().find(".tmp"), std::string::npos) << unwritable.error();
}

TEST_F(Authority, ExportLeavesOutEverythingButTheCertificates) {
  ASSERT_TRUE(ensure_ca().ok());
  const std::string cert = read_bytes(ca_path());
  const std::string key = read_bytes(key_path());
  ASSERT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----")) << key;
  const fs::path out = root() / "out";
  fs::create_directories(out);

  struct Case {
    std::string name;
    std::string stored;  // brelvo-ca.pem as someone left it
  };
  const Case cases[] = {
      {"key appended by hand", cert + key},
      {"key put before the certificate", key + cert},
      {"key appended without a line break between", cert.substr(0, cert.size() - 1) + key},
      {"key and notes around the certificate",
       "my CA\n" + key + "\n" + cert + "\nsee the key above\n"},
      {"a traditional EC key block",
       cert + "-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(ca_path(), c.stored);
    write_bytes(out / kCertificateFile, "an older export");
    ASSERT_EQ(::chmod((out / kCertificateFile).c_str(), 0600), 0);
    auto written = export_to(out);
    ASSERT_TRUE(written.ok()) << written.error();
    const std::string exported = read_bytes(out / kCertificateFile);
    EXPECT_EQ(exported, cert);
    EXPECT_EQ(exported.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(file_mode(out / kCertificateFile), 0644u);
    EXPECT_EQ(read_bytes(ca_path()), c.stored);  // the stored file is left as it is
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
              1);  // no temporary file
  }

  write_bytes(ca_path(), key);
  auto keyless = export_to(out);
  ASSERT_FALSE(keyless.ok());
  EXPECT_EQ(keyless.error(), "Export failed: " + ca_path().string() + " holds no certificate");
  EXPECT_EQ(read_bytes(out / kCertificateFile), cert);  // the previous export stays
}

// A custom authority made by the openssl program: `extra` adds options.
struct Custom {
  std::string cert;
  std::string key;
};
Custom make_custom(const fs::path& dir, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"req",
                                   "-x509",
                                   "-nodes",
                                   "-days",
                                   "30",
                                   "-subj",
                                   "/CN=Custom Test CA/O=Tests",
                                   "-keyout",
                                   (dir / "custom-key.pem").string(),
                                   "-out",
                                   (dir / "custom.pem").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto made = platform::run_process("/usr/bin/openssl", args);
  EXPECT_TRUE(made.ok() && made->success()) << (made.ok() ? made->stderr_bytes : made.error());
  return {read_bytes(dir / "custom.pem"), read_bytes(dir / "custom-key.pem")};
}

TEST_F(Authority, ImportRefusesWhatCannotServe) {
  ASSERT_TRUE(ensure_ca().ok());
  const std::string own_cert = read_bytes(ca_path());
  const std::string own_key = read_bytes(key_path());
  const Custom custom =
      make_custom(root(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  const Custom other =
      make_custom(root(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
  x509::X509Ptr own = load_cert(ca_path());
  unsigned char* der = nullptr;
  const int der_size = i2d_X509(own.get(), &der);
  const std::string own_der(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_size));
  OPENSSL_free(der);

  struct Case {
    std::string name;
    std::optional<std::string> content;  // absent: the path is not a file
    std::string error;                   // exact, or a prefix ending in ": "
  };
  const Case cases[] = {
      {"missing file", std::nullopt, "Certificate file does not exist"},
      {"DER certificate", own_der, "Only PEM certificates are supported"},
      {"damaged PEM", "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n",
       "Failed to parse certificate: "},
      {"certificate of another key", custom.cert,
       "The certificate does not match the authority's private key; import a PEM file that also "
       "holds the "
       "certificate's private key"},
      {"bundle with a foreign key", custom.cert + other.key,
       "The private key in the file does not match its certificate"},
      {"bundle with an encrypted key",
       custom.cert +
           "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n",
       "Failed to parse private key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root() / "import.pem";
    fs::remove(path);
    if (c.content) write_bytes(path, *c.content);
    auto imported = import_custom(c.content ? path : root() / "nothing-here.pem");
    ASSERT_FALSE(imported.ok());
    if (c.error.ends_with(": "))
      EXPECT_TRUE(imported.error().starts_with(c.error)) << imported.error();
    else
      EXPECT_EQ(imported.error(), c.error);
    EXPECT_EQ(read_bytes(ca_path()), own_cert);
    EXPECT_EQ(read_bytes(key_path()), own_key);
  }
  auto directory = import_custom(root());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), "Certificate file does not exist");
}

TEST_F(Authority, ImportOfTheAuthoritysOwnCertificateKeepsItsBytes) {
  // The same certificate with text around it (as some tools write it) stays
  // byte for byte, since it belongs to the key in place.
  ASSERT_TRUE(ensure_ca().ok());
  const std::string bytes =
      "subject=CN = Brelvo Root CA\r\n" + read_bytes(ca_path()) + "trailing words\n";
  const fs::path path = root() / "mine.pem";
  write_bytes(path, bytes);
  auto imported = import_custom(path);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(imported->exists);
  EXPECT_EQ(read_bytes(ca_path()), bytes);
  EXPECT_TRUE(issue_server_certificate("example.test").ok());
}

TEST_F(Authority, ImportOfABundleInstallsItsKey) {
  ASSERT_TRUE(ensure_ca().ok());
  struct Case {
    std::string name;
    std::vector<std::string> options;
    bool key_first;
    bool sec1_key;  // "EC PRIVATE KEY" rather than PKCS#8
  };
  const Case cases[] = {
      {"RSA, key after the certificate", {"-newkey", "rsa:2048"}, false, false},
      {"P-384 without key identifier, key first",
       {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-addext",
        "subjectKeyIdentifier=none", "-addext", "authorityKeyIdentifier=none"},
       true,
       false},
      {"P-256 with a SEC1 key",
       {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Custom custom = make_custom(root(), c.options);
    if (c.sec1_key) {
      auto converted = openssl({"ec", "-in", (root() / "custom-key.pem").string(), "-out",
                                (root() / "sec1.pem").string()});
      ASSERT_TRUE(converted.success()) << converted.stderr_bytes;
      custom.key = read_bytes(root() / "sec1.pem");
      ASSERT_TRUE(custom.key.starts_with("-----BEGIN EC PRIVATE KEY-----")) << custom.key;
    }
    const std::string bundle = c.key_first ? custom.key + custom.cert : custom.cert + custom.key;
    const fs::path path = root() / "bundle.pem";
    write_bytes(path, bundle);
    auto imported = import_custom(path);
    ASSERT_TRUE(imported.ok()) << imported.error();

    // The certificate file holds the certificate only; the key went to the
    // key file as PKCS#8, readable by the owner alone.
    EXPECT_EQ(read_bytes(ca_path()), custom.cert);
    EXPECT_EQ(read_bytes(ca_path()).find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(file_mode(key_path()), 0600u);
    EXPECT_TRUE(read_bytes(key_path()).starts_with("-----BEGIN PRIVATE KEY-----\n"));

    auto issued = issue_server_certificate("example.test");
    ASSERT_TRUE(issued.ok()) << issued.error();
    x509::X509Ptr leaf = der_cert(issued->chain_der[0]);
    x509::X509Ptr ca = load_cert(ca_path());
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(ca.get())), 0);
    const fs::path leaf_path = root() / "leaf.pem";
    write_bytes(leaf_path, cert_pem(leaf.get()));
    auto verified = openssl({"verify", "-CAfile", ca_path().string(), leaf_path.string()});
    EXPECT_TRUE(verified.success()) << verified.stdout_bytes << verified.stderr_bytes;
  }
}

TEST(PemText, BodiesAndKeyBlocks) {
  EXPECT_EQ(pem_text::first_certificate_body(
                "x-----BEGIN CERTIFICATE-----\nAB C\r\nD\n-----END CERTIFICATE-----"
                "-----BEGIN CERTIFICATE-----\nZZ\n-----END CERTIFICATE-----"),
            "ABCD");
  EXPECT_EQ(pem_text::first_certificate_body("-----BEGIN CERTIFICATE-----\nAB"), std::nullopt);
  EXPECT_EQ(pem_text::first_certificate_body("-----END CERTIFICATE-----"), std::nullopt);

  const std::string cert = "-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n";
  const std::string key = "-----BEGIN EC PRIVATE KEY-----\nBB\n-----END EC PRIVATE KEY-----\r\n";
  const std::string pkcs8 = "-----BEGIN PRIVATE KEY-----\nCC\n-----END PRIVATE KEY-----\n";
  EXPECT_FALSE(pem_text::has_private_key_block(cert));
  EXPECT_TRUE(pem_text::has_private_key_block(cert + key));
  EXPECT_EQ(pem_text::without_private_key_blocks("a\n" + key + cert + pkcs8 + "z"),
            "a\n" + cert + "z");
  EXPECT_EQ(pem_text::without_private_key_blocks(cert), cert);
}

TEST(PemText, CertificateBlocks) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----";
  const std::string b = "-----BEGIN CERTIFICATE-----\r\nBB\r\n-----END CERTIFICATE-----";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nKK\n-----END PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"one block kept as it is", a + "\n", a + "\n"},
      {"a missing final line break is added", a, a + "\n"},
      {"a CR LF after the block is kept", b + "\r\n", b + "\r\n"},
      {"two blocks in order, keys and text dropped",
       "x\n" + key + a + "\n" + key + "y\n" + b + "\r\nz", a + "\n" + b + "\r\n"},
      {"blocks right after each other", a + b, a + "\n" + b + "\n"},
      {"a key inside a block's markers is no block",
       "-----BEGIN CERTIFICATE-----\n" + key + "-----END CERTIFICATE-----\n" + a + "\n", a + "\n"},
      {"a BEGIN without END", "-----BEGIN CERTIFICATE-----\nAA\n", ""},
      {"only a key", key, ""},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pem_text::certificate_blocks(c.text), c.want);
  }
}

}  // namespace
}  // namespace brelvo::certificate::testing
