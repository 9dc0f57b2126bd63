// The folders of src/ are layers, and a file may include only from its own layer or one below:
// runtime, timing, core, cloud, operator, shell from the bottom; inside timing bytes, model,
// frames, decode, discovery, link, service. A new folder must be given its place here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kLayers = {"runtime", "timing",   "core",
                                          "cloud",   "operator", "shell"};
const std::vector<std::string> kTimingLayers = {"bytes",     "model", "frames", "decode",
                                                "discovery", "link",  "service"};

struct Rank {
  int layer = 0;
  int timing_layer = 0;  // only inside timing
  auto operator<=>(const Rank&) const = default;
};

std::optional<int> index_of(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return std::nullopt;
}

// The rank of a path relative to src/ ("timing/link/link_worker.h"), or nothing when it is not
// in a layer folder. main.cpp sits above everything.
std::optional<Rank> rank_of(const fs::path& relative) {
  auto part = relative.begin();
  if (part == relative.end()) return std::nullopt;
  const auto layer = index_of(kLayers, part->string());
  if (!layer) return std::nullopt;
  Rank rank{*layer, 0};
  if (part->string() == "timing") {
    if (++part == relative.end()) return std::nullopt;
    const auto timing_layer = index_of(kTimingLayers, part->string());
    if (!timing_layer) return std::nullopt;
    rank.timing_layer = *timing_layer;
  }
  return rank;
}

// Every breach of the layering under src_root, one line each ("file:line: text").
std::vector<std::string> layer_breaches(const fs::path& src_root) {
  static const std::regex include(R"re(^\s*#\s*include\s+"([^"]+)")re");
  std::vector<std::string> breaches;
  for (const auto& entry : fs::recursive_directory_iterator(src_root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    const fs::path relative = fs::relative(entry.path(), src_root);
    if (relative == "main.cpp") continue;
    const auto own = rank_of(relative);
    if (!own) {
      breaches.push_back(relative.string() + ": not in a layer folder");
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch match;
      if (!std::regex_search(line, match, include)) continue;
      const fs::path target = match[1].str();
      if (!rank_of(target)) {
        // An include that names a layer folder but no layer inside it (a file directly in
        // timing/) is a breach too; anything else is outside the layering.
        if (!target.empty() && index_of(kLayers, target.begin()->string()))
          breaches.push_back(relative.string() + ":" + std::to_string(number) + ": " + line);
        continue;
      }
      if (*rank_of(target) > *own)
        breaches.push_back(relative.string() + ":" + std::to_string(number) + ": " + line);
    }
  }
  return breaches;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(LayerIncludes, NoFileIncludesFromALayerAboveItsOwn) {
  const auto breaches = layer_breaches(fs::path(PACENET_SOURCE_DIR) / "src");
  EXPECT_TRUE(breaches.empty()) << joined(breaches);
}

TEST(LayerIncludes, UpwardIncludesAndUnplacedFilesAreFound) {
  const pacenet::test::TempDir dir;
  const fs::path& root = dir.path();
  const auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  };
  write("timing/bytes/a.h", "#include \"timing/link/b.h\"\n#include <vector>\n");
  write("timing/link/b.h", "#include \"timing/bytes/a.h\"\n#include \"runtime/clock.h\"\n");
  write("timing/service/c.cpp",
        "#include \"timing/service/c.h\"\n#include \"timing/decode/d.h\"\n");
  write("timing/frames/e.cpp", "#include \"timing/discovery/f.h\"\n");
  write("core/g.cpp", "#include \"timing/service/c.h\"\n  #include \"cloud/h.h\"\n");
  write("shell/gtk/i.cpp", "#include \"operator/j.h\"\n#include \"pacenet/build_info.h\"\n");
  write("runtime/k.h", "#include \"timing/x.h\"\n");
  write("timing/loose.h", "\n");
  write("main.cpp", "#include \"shell/main_application.h\"\n");

  auto breaches = layer_breaches(root);
  std::sort(breaches.begin(), breaches.end());
  const std::vector<std::string> expected = {
      "core/g.cpp:2:   #include \"cloud/h.h\"",
      "runtime/k.h:1: #include \"timing/x.h\"",
      "timing/bytes/a.h:1: #include \"timing/link/b.h\"",
      "timing/frames/e.cpp:1: #include \"timing/discovery/f.h\"",
      "timing/loose.h: not in a layer folder",
  };
  EXPECT_EQ(breaches, expected);
}

}  // namespace
