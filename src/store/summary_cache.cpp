#include "store/summary_cache.h"

namespace brelvo::store {

void SummaryCache::check_data_version(std::int64_t data_version) {
  if (data_version_ != data_version) clear();
  data_version_ = data_version;
}

const SummaryCache::Entry* SummaryCache::find(std::int64_t rowid) const {
  const Row* row = find_row(rowid);
  return row == nullptr ? nullptr : &row->entry;
}

const SummaryCache::Row* SummaryCache::find_row(std::int64_t rowid) const {
  auto it = rows_.find(rowid);
  return it == rows_.end() ? nullptr : &it->second;
}

const SummaryCache::Entry& SummaryCache::put(std::int64_t rowid, Entry entry) {
  Row row{std::move(entry), {}};
  if (row.entry) row.entry->serialize(row.text);
  return rows_.insert_or_assign(rowid, std::move(row)).first->second.entry;
}

void SummaryCache::keep_only(const std::vector<std::int64_t>& rowids) {
  if (rows_.size() == rowids.size()) return;  // every cached row was listed
  std::unordered_map<std::int64_t, Row> kept;
  kept.reserve(rowids.size());
  for (std::int64_t rowid : rowids)
    if (auto node = rows_.extract(rowid)) kept.insert(std::move(node));
  rows_ = std::move(kept);
}

}  // namespace brelvo::store
