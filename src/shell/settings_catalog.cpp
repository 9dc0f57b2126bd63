#include "shell/settings_catalog.h"

#include <algorithm>
#include <sstream>

namespace pacenet::app {

namespace {

bool matches(const SettingDoc& doc, const std::string& key) {
  if (doc.key.size() > 2 && doc.key.ends_with(".*")) {
    const std::string_view prefix(doc.key.data(), doc.key.size() - 1);  // keeps the dot
    return key.size() > prefix.size() && key.starts_with(prefix);
  }
  return doc.key == key;
}

}  // namespace

void SettingsCatalog::add(std::string title, const SettingDocs& keys, bool in_file) {
  Section section{std::move(title), {}, in_file};
  for (const SettingDoc& doc : keys) {
    const bool taken = find(doc.key) != nullptr ||
                       std::any_of(section.keys.begin(), section.keys.end(),
                                   [&](const SettingDoc& d) { return d.key == doc.key; });
    if (!taken) section.keys.push_back(doc);
  }
  sections_.push_back(std::move(section));
}

const SettingDoc* SettingsCatalog::find(const std::string& key) const {
  for (const Section& section : sections_) {
    for (const SettingDoc& doc : section.keys) {
      if (doc.key == key) return &doc;
    }
  }
  return nullptr;
}

bool SettingsCatalog::knows(const std::string& key) const {
  for (const Section& section : sections_) {
    for (const SettingDoc& doc : section.keys) {
      if (matches(doc, key)) return true;
    }
  }
  return false;
}

std::vector<std::string> SettingsCatalog::unknown_keys(
    const std::map<std::string, std::string>& values) const {
  std::vector<std::string> unknown;
  for (const auto& [key, value] : values) {
    if (!knows(key)) unknown.push_back(key);
  }
  return unknown;
}

std::string SettingsCatalog::help_text() const {
  std::ostringstream out;
  for (const Section& section : sections_) {
    if (section.keys.empty()) continue;
    out << "\n" << section.title << ":\n";
    for (const SettingDoc& doc : section.keys) {
      out << "  --" << doc.key << "=" << doc.default_text << "\n";
      if (!doc.meaning.empty()) out << "      " << doc.meaning << "\n";
    }
  }
  return out.str();
}

std::string SettingsCatalog::properties_text() const {
  std::ostringstream out;
  out << "# relay.properties: the settings of pacenet-relay. Every key is shown commented out at\n"
         "# its default; remove the '#' to change one. Any key can also be given on the command\n"
         "# line as --key=value, which wins over this file.\n";
  for (const Section& section : sections_) {
    if (section.keys.empty() || !section.in_file) continue;
    out << "\n# --- " << section.title << "\n";
    for (const SettingDoc& doc : section.keys) {
      if (!doc.meaning.empty()) out << "\n# " << doc.meaning << "\n";
      out << "#" << doc.key << "=" << doc.default_text << "\n";
    }
  }
  return out.str();
}

}  // namespace pacenet::app
