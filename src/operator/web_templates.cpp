/*
 * Loads the page templates into memory and renders them from JSON. The constructor parses each
 * source once to reject a broken one at start, but keeps the text; render() looks the text up,
 * converts the JSON with to_data() and parses it anew. render_page() runs render() twice, first
 * for the page and then for the layout around it.
 */
#include "operator/web_templates.h"

#include <fstream>
#include <kainjow/mustache.hpp>
#include <sstream>

namespace pacenet::ops {

namespace mustache = kainjow::mustache;

namespace {

// Converts recursively, so nested objects and lists can serve as mustache sections.
mustache::data to_data(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::object: {
      mustache::data out;
      for (const auto& [key, value] : json.items()) out.set(key, to_data(value));
      return out;
    }
    case nlohmann::json::value_t::array: {
      mustache::data out{mustache::data::type::list};
      for (const auto& value : json) out.push_back(to_data(value));
      return out;
    }
    case nlohmann::json::value_t::string:
      return mustache::data(json.get<std::string>());
    case nlohmann::json::value_t::boolean:
      return mustache::data(json.get<bool>());
    case nlohmann::json::value_t::null:
      // False makes a {{#name}} section disappear and a {{^name}} section appear, so a template
      // can test for a missing value.
      return mustache::data(false);
    default:
      // Numbers arrive here and become their JSON text: a count of 0 is the text "0", unlike the
      // false that null gives.
      return mustache::data(json.dump());
  }
}

}  // namespace

WebTemplates::WebTemplates(const std::filesystem::path& dir) {
  std::error_code error;
  // The overload with an error code does not throw, so a missing directory is reported as a
  // WebTemplateError.
  if (!std::filesystem::is_directory(dir, error)) {
    throw WebTemplateError("web templates directory " + dir.string() + " not found");
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw WebTemplateError("web template " + entry.path().string() + " cannot be read");
    // Parsed for the check alone; the object is dropped at the end of the turn and the source text
    // is what is stored.
    mustache::mustache parsed(text.str());
    if (!parsed.is_valid()) {
      throw WebTemplateError("web template " + entry.path().string() + ": " +
                             parsed.error_message());
    }
    // The key is the file name without its extension: "status.html" is rendered as "status".
    sources_[entry.path().stem().string()] = text.str();
  }
  // render_page() needs this template for whatever page it renders, so its absence is found at
  // start.
  if (sources_.count("layout") == 0) {
    throw WebTemplateError("web template " + (dir / "layout.html").string() + " not found");
  }
}

std::string WebTemplates::render(const std::string& name, const nlohmann::json& data) const {
  auto found = sources_.find(name);
  if (found == sources_.end()) throw WebTemplateError("no web template " + name);
  // A parsed template keeps render state, so each render parses its own (they are small).
  mustache::mustache tmpl(found->second);
  const std::string out = tmpl.render(to_data(data));
  if (!tmpl.is_valid())
    throw WebTemplateError("web template " + name + ": " + tmpl.error_message());
  return out;
}

std::string WebTemplates::render_page(const std::string& page, const nlohmann::json& data,
                                      nlohmann::json layout_data) const {
  // Forms on the page need the session's token too.
  nlohmann::json page_data = data;
  // A token that the page data already carries is kept. Data that is not an object cannot take a
  // key and is passed on unchanged.
  if (layout_data.contains("csrf") && page_data.is_object() && !page_data.contains("csrf")) {
    page_data["csrf"] = layout_data["csrf"];
  }
  // The page has to be rendered first, as its HTML is a value for the layout. Any "content" the
  // caller supplied is replaced.
  layout_data["content"] = render(page, page_data);
  return render("layout", layout_data);
}

}  // namespace pacenet::ops
