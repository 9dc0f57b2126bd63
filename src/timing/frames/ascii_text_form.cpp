#include "timing/frames/ascii_text_form.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "timing/frames/command_encoding_exception.h"

namespace pacenet::timing {

std::optional<AsciiTextForm> AsciiTextForm::probe(const Charset& charset) {
  const std::vector<std::uint8_t> encoded = charset.encode(kCharacters);
  if (encoded.size() % kCharacters.size() != 0) return std::nullopt;
  const std::size_t width = encoded.size() / kCharacters.size();
  if (width != 1 && width != 2 && width != 4) return std::nullopt;
  std::size_t code_index = 0;
  while (code_index < width && encoded[code_index] == 0) ++code_index;
  if (code_index == width) return std::nullopt;
  for (std::size_t i = 0; i < kCharacters.size(); ++i) {
    for (std::size_t b = 0; b < width; ++b) {
      const auto expected =
          b == code_index ? static_cast<std::uint8_t>(kCharacters[i]) : std::uint8_t{0};
      if (encoded[i * width + b] != expected) return std::nullopt;
    }
  }
  return AsciiTextForm(static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(code_index));
}

AsciiTextForm AsciiTextForm::of(const Charset& charset, std::string_view message) {
  // One entry per charset ever used, so it stays small.
  static std::mutex mutex;
  static std::map<std::string, std::optional<AsciiTextForm>, std::less<>> forms;  // by mutex

  std::unique_lock lock(mutex);
  auto found = forms.find(charset.name());
  if (found == forms.end()) found = forms.emplace(charset.name(), probe(charset)).first;
  const std::optional<AsciiTextForm> form = found->second;
  lock.unlock();
  if (!form) {
    throw CommandEncodingException(message, "charset",
                                   charset.name() + " does not write plain letters and digits");
  }
  return *form;
}

void AsciiTextForm::write(std::string_view text, std::uint8_t* out) const {
  if (width_ == 1) {
    std::memcpy(out, text.data(), text.size());
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[i * width_ + code_index_] = static_cast<std::uint8_t>(text[i]);
  }
}

}  // namespace pacenet::timing
