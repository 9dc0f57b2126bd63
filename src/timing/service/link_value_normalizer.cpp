#include "timing/service/link_value_normalizer.h"

#include <Poco/SHA2Engine.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "timing/model/record_constants.h"

namespace pacenet::timing {
namespace {

constexpr std::string_view kBlank = " \t\r\n\f\v";

RecordValue time_value(const std::optional<std::int64_t>& micros) {
  if (!micros || *micros == kNoTime) return std::monostate{};
  return *micros;
}

std::string dump(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

LinkValueNormalizer::LinkValueNormalizer(LinkValueNormalizerSettings settings)
    : settings_(settings) {}

std::string LinkValueNormalizer::trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return std::string(text.substr(first, last - first + 1));
}

NormalizedValue<StampedRecord> LinkValueNormalizer::record(StampedRecord record,
                                                           std::int64_t record_id) {
  if (const auto* name = std::get_if<std::string>(&record.value03)) record.value03 = trimmed(*name);
  record.row_key = record_id;
  const auto* number = std::get_if<std::int64_t>(&record.value01);
  nlohmann::json filed = record;
  filed.erase("createdAt");  // the stamp differs on every arrival; it is not the value
  const Key key{record_id, number ? *number : 0};
  const bool forward = file(key, dump(filed));
  return {std::move(record), forward, key};
}

NormalizedValue<LinkDataRecord> LinkValueNormalizer::list_entry(const RecordFrameEntry& entry,
                                                                std::int64_t group_id,
                                                                std::int64_t now_utc_ms) {
  LinkDataRecord record;
  record.created_at = now_utc_ms;
  record.value01 = entry.first_number;
  record.link_tag = group_id;
  record.text01 = std::to_string(entry.second_number);
  record.value02 = time_value(entry.first_time);
  nlohmann::json filed = record;
  filed.erase("createdAt");
  filed["status"] = entry.status_code;
  filed["flags"] = entry.flags_word;
  const Key key{group_id, entry.first_number};
  const bool forward = file(key, dump(filed));
  return {std::move(record), forward, key};
}

NormalizedValue<LinkDataRecord> LinkValueNormalizer::value_list(const ValueListMessage& message,
                                                                std::int64_t now_utc_ms) {
  LinkDataRecord record;
  record.created_at = now_utc_ms;
  record.value01 = message.record_id;
  record.text01 = trimmed(message.name);
  record.value02 = static_cast<std::int64_t>(message.kind_code);
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : message.items) {
    nlohmann::json one{{"number", item.number}, {"label", trimmed(item.label)}};
    if (item.time && *item.time != kNoTime) {
      one["time"] = *item.time;
    } else {
      one["time"] = nullptr;
    }
    items.push_back(std::move(one));
  }
  record.link_tag = dump(items);
  nlohmann::json filed = record;
  filed.erase("createdAt");
  const Key key{message.record_id, message.kind_code};
  const bool forward = file(key, dump(filed));
  return {std::move(record), forward, key};
}

bool LinkValueNormalizer::file(const Key& key, const std::string& value) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(value);
  const Poco::DigestEngine::Digest& bytes = engine.digest();
  Digest digest{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), digest.size()), digest.begin());
  std::lock_guard lock(mutex_);
  for (Half* half : {newer_.get(), older_.get()}) {
    const auto found = half->values.find(key);
    if (found == half->values.end()) continue;
    if (found->second == digest) return false;
    found->second = digest;
    return true;
  }
  const std::size_t bound = std::max<std::size_t>(settings_.max_keys, 1);
  const std::size_t newer_bound = bound - bound / 2;
  // At most twice: then both halves are empty.
  while (newer_->values.size() >= newer_bound ||
         newer_->values.size() + older_->values.size() >= bound) {
    older_ = std::exchange(newer_, std::make_unique<Half>());
  }
  newer_->values.emplace(key, digest);
  return true;
}

void LinkValueNormalizer::forget(std::int64_t id) {
  std::lock_guard lock(mutex_);
  for (Half* half : {newer_.get(), older_.get()}) {
    auto& values = half->values;
    auto end = values.lower_bound(Key{id, std::numeric_limits<std::int64_t>::min()});
    const auto begin = end;
    while (end != values.end() && end->first.first == id) ++end;
    values.erase(begin, end);
  }
}

void LinkValueNormalizer::unfile(const Key& key) {
  std::lock_guard lock(mutex_);
  newer_->values.erase(key);
  older_->values.erase(key);
}

std::size_t LinkValueNormalizer::size() const {
  std::lock_guard lock(mutex_);
  return newer_->values.size() + older_->values.size();
}

}  // namespace pacenet::timing
