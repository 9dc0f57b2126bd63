#pragma once
// ConsoleTable: a text table with a header row and columns padded to their widest cell, as the
// console prints status reports and listings. Cells are cut to a maximum width (with "...") so
// one long value cannot push the table off a terminal, and control characters are shown as '?'
// so a stored text cannot move the operator's cursor.
//
// Thread-safety: a value type; one thread at a time.

#include <cstddef>
#include <string>
#include <vector>

namespace pacenet::ops {

class ConsoleTable {
 public:
  static constexpr std::size_t kDefaultMaxCell = 48;

  explicit ConsoleTable(std::vector<std::string> header, std::size_t max_cell = kDefaultMaxCell);

  // Adds a row; missing cells are blank, extra ones are dropped.
  void add_row(std::vector<std::string> cells);
  std::size_t rows() const { return rows_.size(); }

  // The table's lines without line ends: the header, a rule of dashes, then the rows.
  std::vector<std::string> lines() const;

  // `text` made printable: control characters become '?', and a text longer than `max` is cut
  // to `max` characters ending in "...". Counts bytes of UTF-8 continuation as no width.
  static std::string cell_text(const std::string& text, std::size_t max = kDefaultMaxCell);

 private:
  std::vector<std::string> header_;
  std::size_t max_cell_;
  std::vector<std::vector<std::string>> rows_;
};

// `key` padded to `width`, then `value`: the "name  value" lines of a report.
std::string aligned_pair(const std::string& key, const std::string& value, std::size_t width);

}  // namespace pacenet::ops
