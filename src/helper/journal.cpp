#include "helper/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "helper/durable_file.h"

namespace brelvo::helper {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxJournalBytes = 4 << 20;

enum class DirState { kGood, kMissing, kBad };

DirState inspect_dir(const std::filesystem::path& dir, uid_t owner) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? DirState::kMissing : DirState::kBad;
  if ((st.st_mode & (S_IFMT | S_IWGRP | S_IWOTH)) != S_IFDIR) return DirState::kBad;
  if (st.st_uid != owner) return DirState::kBad;
  return DirState::kGood;
}

}  // namespace

bool usable_journal(const json& journal) {
  if (!journal.is_object() || !journal.contains("version") || !journal.contains("services"))
    return false;
  const auto& version = journal["version"];
  if (!version.is_number_integer() || version.get<std::int64_t>() != 1) return false;
  if (!journal["services"].is_object()) return false;
  for (const auto& [id, entry] : journal["services"].items()) {
    if (!entry.is_object() || !entry.contains("before") || !entry["before"].is_object() ||
        !entry.contains("applied") || !entry["applied"].is_object())
      return false;
  }
  if (journal.contains("applyPending") && !journal["applyPending"].is_boolean()) return false;
  return true;
}

LoadedJournal load_journal(const JournalConfig& config) {
  struct stat st {};
  if (::lstat(config.path.c_str(), &st) != 0 && errno == ENOENT) return {};
  LoadedJournal damaged{std::nullopt, true};
  if (inspect_dir(config.path.parent_path(), config.owner) != DirState::kGood) return damaged;
  auto read = read_file_no_follow(config.path, kMaxJournalBytes);
  if (!read) return read.error() == "missing" ? LoadedJournal{} : damaged;
  if (read->status.st_uid != config.owner || (read->status.st_mode & 07777) != 0600) return damaged;
  json journal = json::parse(read->bytes, nullptr, false);
  if (journal.is_discarded() || !usable_journal(journal)) return damaged;
  return LoadedJournal{std::move(journal), false};
}

Result<> write_journal(const JournalConfig& config, const json& journal) {
  const auto dir = config.path.parent_path();
  switch (inspect_dir(dir, config.owner)) {
    case DirState::kGood:
      break;
    case DirState::kBad:
      return Error{"The journal directory is not private: " + dir.string()};
    case DirState::kMissing: {
      std::error_code ec;
      std::filesystem::create_directories(dir.parent_path(), ec);
      if (ec) return Error{"Cannot create " + dir.parent_path().string() + ": " + ec.message()};
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{"Cannot create " + dir.string() + ": " + errno_text(errno)};
      // The umask may have taken bits away, never added them; check again.
      if (inspect_dir(dir, config.owner) != DirState::kGood)
        return Error{"The journal directory is not private: " + dir.string()};
      break;
    }
  }
  return write_file_durably(config.path, journal.dump(), 0600);
}

Result<> remove_journal(const JournalConfig& config) {
  if (::unlink(config.path.c_str()) != 0 && errno != ENOENT) return Error{errno_text(errno)};
  return {};
}

}  // namespace brelvo::helper
