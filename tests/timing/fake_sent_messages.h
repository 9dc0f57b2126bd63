#pragma once
// A sent-message map for the reply parser tests: query commands stored by sequence number, and
// the keys the parsers asked for.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "timing/frames/sent_message_lookup.h"

namespace pacenet::timing::frame_test {

class FakeSentMessage final : public SentMessage {
 public:
  FakeSentMessage(std::int32_t sequence, std::int64_t request_id, QueryCommandClass query_class,
                  std::optional<std::int32_t> parameter = std::nullopt)
      : sequence_(sequence),
        request_id_(request_id),
        query_class_(query_class),
        parameter_(parameter) {}

  std::int32_t sequence_number() const override { return sequence_; }
  std::int64_t request_id() const override { return request_id_; }
  QueryCommandClass query_class() const override { return query_class_; }
  std::optional<std::int32_t> result_parameter() const override { return parameter_; }
  ResultDefinitionSlot& definition_slot() const override { return slot_; }

 private:
  std::int32_t sequence_;
  std::int64_t request_id_;
  QueryCommandClass query_class_;
  std::optional<std::int32_t> parameter_;
  mutable ResultDefinitionSlot slot_;
};

class FakeSentMessages final : public SentMessageLookup {
 public:
  std::shared_ptr<FakeSentMessage> add(std::int32_t sequence, std::int64_t request_id,
                                       QueryCommandClass query_class,
                                       std::optional<std::int32_t> parameter = std::nullopt) {
    auto message = std::make_shared<FakeSentMessage>(sequence, request_id, query_class, parameter);
    messages_[std::to_string(sequence)] = message;
    return message;
  }
  std::shared_ptr<const SentMessage> find_sent_message(const std::string& key) const override {
    keys_asked_.push_back(key);
    const auto found = messages_.find(key);
    return found == messages_.end() ? nullptr : found->second;
  }
  const std::vector<std::string>& keys_asked() const { return keys_asked_; }

 private:
  std::map<std::string, std::shared_ptr<FakeSentMessage>> messages_;
  mutable std::vector<std::string> keys_asked_;
};

}  // namespace pacenet::timing::frame_test
