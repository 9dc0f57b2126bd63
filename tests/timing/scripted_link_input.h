#pragma once
// A LinkInput that hands out scripted chunks, one per read_some (a chunk larger than the buffer
// is handed out over several reads), and then fails as the script says. It counts the reads, so
// a test can tell whether the decoder went to the input at all.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "timing/decode/link_input.h"
#include "timing/decode/link_io_exception.h"
#include "timing/decode/link_output.h"

namespace pacenet::timing::frame_test {

class ScriptedLinkInput final : public LinkInput {
 public:
  explicit ScriptedLinkInput(LinkIoFault when_empty = LinkIoFault::kEndOfStream)
      : when_empty_(when_empty) {}

  void push(std::vector<std::uint8_t> chunk) { chunks_.push_back(std::move(chunk)); }

  std::size_t read_some(std::span<std::uint8_t> buffer) override {
    ++reads_;
    if (chunks_.empty()) throw LinkIoException(when_empty_, "script ended");
    auto& chunk = chunks_.front();
    const std::size_t n = std::min(buffer.size(), chunk.size());
    std::copy_n(chunk.begin(), n, buffer.begin());
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty()) chunks_.pop_front();
    return n;
  }
  std::size_t available() override { return chunks_.empty() ? 0 : chunks_.front().size(); }

  int reads() const { return reads_; }
  bool drained() const { return chunks_.empty(); }

 private:
  LinkIoFault when_empty_;
  std::deque<std::vector<std::uint8_t>> chunks_;
  int reads_ = 0;
};

// A LinkOutput that keeps what is written.
class CollectingLinkOutput final : public LinkOutput {
 public:
  void write_all(std::span<const std::uint8_t> bytes) override {
    written_.insert(written_.end(), bytes.begin(), bytes.end());
  }
  const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  std::vector<std::uint8_t> written_;
};

}  // namespace pacenet::timing::frame_test
