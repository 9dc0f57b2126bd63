#pragma once
// WebTemplates: the mustache page templates of the web interface (web/templates/*.html), read
// and checked once at start, rendered with data given as JSON. {{name}} escapes HTML, so texts
// from the timing system or the log cannot inject markup; only {{{content}}} of the layout takes
// the already rendered page.
//
// Thread-safety: immutable after construction; render() is safe from any thread.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace pacenet::ops {

class WebTemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebTemplates {
 public:
  // Reads every *.html in `dir`. Throws WebTemplateError naming the file for a missing directory,
  // a file that cannot be read, a template that does not parse, or no "layout" template.
  explicit WebTemplates(const std::filesystem::path& dir);

  // Template `name` (file name without .html) rendered with `data`. Throws WebTemplateError for
  // an unknown name or a failed render.
  std::string render(const std::string& name, const nlohmann::json& data) const;
  // `page` rendered, then put into the layout with `layout_data` and the page as "content".
  std::string render_page(const std::string& page, const nlohmann::json& data,
                          nlohmann::json layout_data) const;

 private:
  std::map<std::string, std::string> sources_;
};

}  // namespace pacenet::ops
