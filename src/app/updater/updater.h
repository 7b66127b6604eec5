#pragma once
// The software updater behind the pages' "updater.*" shell operations: it
// reads the update manifest, downloads the package it names into a private
// temporary directory, verifies its minisign signature, and replaces the
// self-contained install with it.
//
// Manifest (JSON, at the manifest address):
//   {"version": "9.9.9", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "package": {"url": "https://.../brelvo-9.9.9.tar.gz",
//                "signature": "<the package's .minisig text>"}}
// "notes" and "pub_date" may be absent. Both addresses must be https (http
// only to a loopback address), redirects included.
//
// Thread-safe: every call may run on any thread; check, download and
// install block and belong on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::app::updater {

struct Settings {
  std::string manifest_url;  // empty: no update is ever offered, nothing is fetched
  std::string public_key;    // minisign public key (text, or base64 of it)
  std::string current_version;
  std::filesystem::path program;    // the running executable
  std::filesystem::path temp_root;  // downloads go to a private directory made here
};

// The build's settings, each overridden by the environment when set there:
// BRELVO_UPDATE_URL (the manifest address) and BRELVO_UPDATE_PUBKEY.
Settings settings_from_build_and_environment();

// Version texts compared part by part: trimmed, one leading "v"/"V" off,
// everything from the first "-" dropped, split at "."; a part of digits
// counts as its number, any other as 0, a missing part as 0. <0, 0, >0.
int compare_versions(std::string_view a, std::string_view b);

struct Offer {
  std::string version;
  std::string notes;  // may be empty
  std::optional<std::string> date;
  std::string package_url;
  std::string signature;
  nlohmann::json raw;  // the manifest as received
};

// The offer of a manifest when its version is newer than `current`, none
// when it is not. Fails with "Invalid update manifest: {reason}" or, for a
// package address that is not https (or http to loopback), with
// "Update package address not allowed: {url} (https only, ...)".
Result<std::optional<Offer>> parse_manifest(std::string_view body, std::string_view current);

// A download event for the page: {"event":"Started","contentLength":n|null},
// {"event":"Progress","chunkLength":n} or {"event":"Finished"}.
using Progress = std::function<void(nlohmann::json event)>;

class Updater {
 public:
  explicit Updater(Settings settings);
  ~Updater();  // removes every download left
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Whether a manifest address is set; without one no update is offered.
  bool configured() const { return !settings_.manifest_url.empty(); }

  // Reads the manifest. Null when no newer version is offered (always when
  // no manifest address is set), else a handle record {rid, available,
  // currentVersion, version, date, body, rawJson}. Fails with the HTTP
  // client's text, the manifest's error, or "Update check failed: no public
  // key is set" when a manifest address is set without a key.
  Result<nlohmann::json> check(std::chrono::milliseconds timeout);

  // Downloads the package of handle `rid` into a fresh private temporary
  // directory and verifies its signature there; `progress` hears of every
  // received chunk. Nothing is kept when the signature does not verify.
  Result<> download(int rid, const Progress& progress, std::chrono::milliseconds timeout);

  // Installs the verified package of `rid` over the self-contained install
  // of the running program (see install.h), refusing a package whose marker
  // names another version than the one offered. Fails with "The update has
  // not been downloaded" before a download, or the install's text. A good
  // install removes the download.
  Result<> install(int rid);

  // Releases the handle and its download. Unknown handles are ignored.
  void close(int rid);

  // The program to start on a relaunch after an install; none before.
  std::optional<std::filesystem::path> relaunch_program() const;

 private:
  struct Handle;
  Result<std::shared_ptr<Handle>> find(int rid) const;

  const Settings settings_;
  mutable std::mutex mutex_;
  int next_rid_ = 1;
  std::map<int, std::shared_ptr<Handle>> handles_;
  std::optional<std::filesystem::path> relaunch_;
};

// Runs one "updater.*" or "resources.close" operation of a page with `args`
// ({timeout?} for a check, {rid} for the others) on the blocking pool and
// answers with its JSON text, or its error text. `emit` sends an
// "updater-progress" payload ({rid, event, ...}) to the calling page. A check
// of an updater without a manifest address answers {"configured":false}, so
// that the page says updates are not set up rather than that the program is
// up to date.
void perform(std::shared_ptr<Updater> updater, const std::string& op, const nlohmann::json& args,
             std::function<void(std::string json_payload)> emit,
             std::function<void(bool ok, std::string text)> answer);

}  // namespace brelvo::app::updater
