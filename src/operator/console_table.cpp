#include "operator/console_table.h"

#include <algorithm>

namespace pacenet::ops {
namespace {

// Display width of printable UTF-8 text: continuation bytes take no column.
std::size_t width_of(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string padded(const std::string& text, std::size_t width) {
  const std::size_t used = width_of(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

}  // namespace

ConsoleTable::ConsoleTable(std::vector<std::string> header, std::size_t max_cell)
    : max_cell_(std::max<std::size_t>(max_cell, 4)) {
  for (auto& cell : header) header_.push_back(cell_text(cell, max_cell_));
}

void ConsoleTable::add_row(std::vector<std::string> cells) {
  cells.resize(header_.size());
  for (auto& cell : cells) cell = cell_text(cell, max_cell_);
  rows_.push_back(std::move(cells));
}

std::vector<std::string> ConsoleTable::lines() const {
  std::vector<std::size_t> widths(header_.size());
  for (std::size_t i = 0; i < header_.size(); ++i) widths[i] = width_of(header_[i]);
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width_of(row[i]));
  }
  const auto render = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += "  ";
      line += i + 1 == cells.size() ? cells[i] : padded(cells[i], widths[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  };
  std::vector<std::string> lines;
  lines.push_back(render(header_));
  std::vector<std::string> rule;
  for (std::size_t width : widths) rule.emplace_back(width, '-');
  lines.push_back(render(rule));
  for (const auto& row : rows_) lines.push_back(render(row));
  return lines;
}

std::string ConsoleTable::cell_text(const std::string& text, std::size_t max) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    clean += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  if (width_of(clean) <= max) return clean;
  // Cut at a character boundary, leaving room for the mark.
  std::string cut;
  std::size_t width = 0;
  for (char c : clean) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && width == max - 3) break;
    if (starts) ++width;
    cut += c;
  }
  return cut + "...";
}

std::string aligned_pair(const std::string& key, const std::string& value, std::size_t width) {
  return padded(key, width) + "  " + value;
}

}  // namespace pacenet::ops
