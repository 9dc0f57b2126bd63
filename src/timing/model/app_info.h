#pragma once
// AppInfo: the program's fixed texts (name, version, an extra line), two numeric settings and
// three flags. The container builds one at start-up and every part of the program reads it.
// StampedAppInfo adds a time stamp and two texts worked out from it on first request.
// DottedVersion is the comparable form of a dotted version text.
//
// Thread-safety: AppInfo's values never change after construction except flag_b and flag_c,
// which are atomic; every getter and both setters are safe from any thread. All operations of
// StampedAppInfo are safe from any thread.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pacenet::timing {

// A version as numbered parts ("3.9.4"). Parts missing at the end compare as 0, so "10",
// "10.0" and "10.0.0" are equal; otherwise versions compare part by part from the first.
class DottedVersion {
 public:
  // Text from kMarker on (a pre-release or build suffix) is not part of the number.
  static constexpr std::string_view kMarker = "-";
  static constexpr char kSeparator = '.';

  // The version with no parts, equal to 0.0.0.
  DottedVersion() = default;
  DottedVersion(std::initializer_list<std::uint32_t> parts) : parts_(parts) {}
  explicit DottedVersion(std::vector<std::uint32_t> parts) : parts_(std::move(parts)) {}

  // `text` cut before the first kMarker and split at kSeparator; parts after the first
  // `max_parts` are ignored unread. An empty text (or one that starts with the marker) has no
  // parts. Throws std::invalid_argument naming the text when a part that is read is empty, not
  // decimal digits, or above 4294967295.
  static DottedVersion parse(std::string_view text,
                             std::size_t max_parts = std::numeric_limits<std::size_t>::max());

  const std::vector<std::uint32_t>& parts() const { return parts_; }
  // The part at `index`; 0 beyond the last.
  std::uint32_t part(std::size_t index) const;
  // The parts joined with kSeparator as given ("10" stays "10"); "0" for no parts.
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const DottedVersion& a, const DottedVersion& b);
  friend bool operator==(const DottedVersion& a, const DottedVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  std::vector<std::uint32_t> parts_;
};

class AppInfo {
 public:
  static constexpr std::string_view kNameText = "PacenetRelay";
  static constexpr std::string_view kExtraText = "Relay between race-timing devices and the cloud";
  // How many parts of the version text version_number() reads.
  static constexpr std::size_t kVersionParts = 3;

  AppInfo();
  virtual ~AppInfo() = default;
  AppInfo(const AppInfo&) = delete;
  AppInfo& operator=(const AppInfo&) = delete;

  const std::string& get_name_text() const { return name_text_; }
  // The build's version, e.g. "0.1.0".
  const std::string& get_version_text() const { return version_text_; }
  std::int32_t get_first_number() const { return first_number_; }
  std::int32_t get_second_number() const { return second_number_; }
  const std::string& get_extra_text() const { return extra_text_; }
  // parse_version_number(get_version_text()).
  DottedVersion version_number() const;
  bool is_flag_a() const { return flag_a_; }
  bool is_flag_b() const { return flag_b_.load(); }
  bool is_flag_c() const { return flag_c_.load(); }
  void set_flag_b(bool value) { flag_b_.store(value); }
  void set_flag_c(bool value) { flag_c_.store(value); }

  // The first kVersionParts parts of `text` (see DottedVersion::parse, which throws for it).
  static DottedVersion parse_version_number(std::string_view text);

 private:
  const std::string name_text_;
  const std::string version_text_;
  const std::string extra_text_;
  const std::int32_t first_number_ = 5000;
  const std::int32_t second_number_ = 7000;
  const bool flag_a_ = true;
  std::atomic<bool> flag_b_{false};
  std::atomic<bool> flag_c_{false};
};

class StampedAppInfo : public AppInfo {
 public:
  // Works out a text from the stamp and a key.
  using Formatter = std::function<std::string(std::int64_t stamp, const std::string& key)>;

  StampedAppInfo() = default;

  std::int64_t get_stamp() const;
  std::string get_first_key() const;
  // The text set by set_first_text, or else formatter(stamp, first key), worked out on the first
  // call and kept. The formatter runs without the lock held (it may read this object); racing
  // first calls may each run it, and the first result stored wins. Throws std::logic_error when
  // the text is needed and no formatter is set; an exception of the formatter passes through
  // and leaves the text unset.
  std::string get_first_text() const;
  std::string get_second_key() const;
  // As get_first_text, with the second key.
  std::string get_second_text() const;
  Formatter get_formatter() const;

  void set_stamp(std::int64_t stamp);
  void set_first_key(std::string key);
  // A text to return as it is; std::nullopt makes the next get_first_text work it out again.
  void set_first_text(std::optional<std::string> text);
  void set_second_key(std::string key);
  void set_second_text(std::optional<std::string> text);
  void set_formatter(Formatter formatter);

 private:
  // REQUIRES: `text` and `key` are members guarded by mutex_.
  std::string lazy_text(std::optional<std::string>& text, const std::string& key) const;

  mutable std::mutex mutex_;
  std::string first_key_;                           // guarded by mutex_
  std::int64_t stamp_ = 0;                          // guarded by mutex_
  mutable std::optional<std::string> first_text_;   // guarded by mutex_
  std::string second_key_;                          // guarded by mutex_
  mutable std::optional<std::string> second_text_;  // guarded by mutex_
  Formatter formatter_;                             // guarded by mutex_
};

// Looked for in substitute_mapped_number; its group is the number to map.
inline constexpr std::string_view kMappedNumberPattern = R"(#(\d+))";
// Replaced by kMappedNumberReplacement in every result of substitute_mapped_number.
inline constexpr std::string_view kMappedNumberFixedText = "\t";
inline constexpr std::string_view kMappedNumberReplacement = " ";

// `text` with a number rewritten through `table`: the first match of kMappedNumberPattern gives
// a number; when `table` maps it, every occurrence of its digits in `text` is replaced by the
// mapped value's decimal text. Then every kMappedNumberFixedText is replaced by
// kMappedNumberReplacement. A number too large for 64 bits is in no table.
std::string substitute_mapped_number(std::string_view text,
                                     const std::map<std::int64_t, std::int64_t>& table);

}  // namespace pacenet::timing
