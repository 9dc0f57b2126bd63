#pragma once
// SettingsCatalog: every key of relay.properties that some part of the relay reads, gathered from
// the components' documented_keys(), in sections. It writes the --help list and the commented
// default relay.properties, and finds the keys of a configuration that nothing reads (a typo must
// not pass silently). A documented key ending in ".*" stands for every key under that prefix.
//
// Thread-safety: build it on one thread; the const methods may then be called from any thread.

#include <map>
#include <string>
#include <vector>

#include "core/setting_doc.h"

namespace pacenet::app {

class SettingsCatalog {
 public:
  struct Section {
    std::string title;
    SettingDocs keys;
    bool in_file = true;  // false: command-line only, left out of properties_text()
  };

  // Appends a section. A key documented twice keeps its first documentation.
  void add(std::string title, const SettingDocs& keys, bool in_file = true);

  const std::vector<Section>& sections() const { return sections_; }
  bool knows(const std::string& key) const;
  // The keys of `values` that no section documents, in key order.
  std::vector<std::string> unknown_keys(const std::map<std::string, std::string>& values) const;
  // The documentation of `key`, or null.
  const SettingDoc* find(const std::string& key) const;

  // Every key with its default and meaning, by section, for --help.
  std::string help_text() const;
  // A relay.properties with every key commented out at its default, by section.
  std::string properties_text() const;

 private:
  std::vector<Section> sections_;
};

}  // namespace pacenet::app
