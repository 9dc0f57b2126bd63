#pragma once
// The properties of every record class of the timing data model as the tests expect them: name
// (as JSON carries it), kind, and for kind properties the default and another constant's name.
// Written out from the record tables independently of the code, so the tests compare two
// statements of them.

#include <string>
#include <vector>

namespace pacenet::timing::test {

enum class Kind {
  kText,          // text, default kDefaultText
  kOptionalText,  // text that may be absent, default none
  kDecimal,       // decimal or none
  kTime,          // microsecond count or none
  kDate,          // UTC milliseconds or none
  kOptionalInt,   // 32-bit number that may be absent, default none
  kInt,           // plain 32-bit number, default 0
  kIntMinusOne,   // plain 32-bit number, default -1
  kLong,          // plain 64-bit number, default 0
  kOptionalLong,  // 64-bit number or none
  kShort,         // 16-bit number, default 0
  kCreated,       // the creation time, default 0
  kFlag,          // boolean, default false
  kValue,         // open value, default none
  kList,          // list of records, default empty
  kMap,           // keyed table, default empty
  kEnum,          // enumeration constant
};

struct Property {
  std::string name;
  Kind kind;
  std::string enum_default = {};
  std::string enum_other = {};
};

inline void add_run(std::vector<Property>& to, const std::string& stem, int first, int last,
                    Kind kind) {
  for (int i = first; i <= last; ++i) {
    to.push_back({stem + (i < 10 ? "0" : "") + std::to_string(i), kind});
  }
}

inline std::vector<Property> timing_record_properties() {
  std::vector<Property> p = {
      {"decimal01", Kind::kDecimal},    {"time01", Kind::kTime},
      {"number01", Kind::kOptionalInt}, {"number02", Kind::kOptionalInt},
      {"decimal02", Kind::kDecimal},    {"decimal03", Kind::kDecimal},
      {"time02", Kind::kTime},          {"time03", Kind::kTime},
      {"date01", Kind::kDate},
  };
  add_run(p, "text", 1, 14, Kind::kText);
  p.insert(p.end(),
           {{"rowNumber", Kind::kInt}, {"createdAt", Kind::kCreated}, {"text15", Kind::kText}});
  for (int g = 1; g <= 6; ++g) {
    const std::string group = "group" + std::to_string(g);
    p.insert(p.end(), {{group + "NumberA", Kind::kOptionalInt},
                       {group + "Time", Kind::kTime},
                       {group + "Text", Kind::kText},
                       {group + "NumberB", Kind::kOptionalInt}});
  }
  p.insert(p.end(), {{"text16", Kind::kText},
                     {"time04", Kind::kTime},
                     {"text17", Kind::kText},
                     {"text18", Kind::kText},
                     {"text19", Kind::kText},
                     {"linkTag", Kind::kValue},
                     {"number03", Kind::kOptionalInt},
                     {"number04", Kind::kOptionalInt},
                     {"number05", Kind::kOptionalInt},
                     {"text20", Kind::kText},
                     {"date02", Kind::kDate},
                     {"text21", Kind::kText},
                     {"number06", Kind::kOptionalInt},
                     {"decimal04", Kind::kDecimal}});
  add_run(p, "time", 5, 8, Kind::kTime);
  p.insert(p.end(), {{"statusCode", Kind::kOptionalInt},
                     {"status", Kind::kEnum, "UNKNOWN", "STATUS_3"},
                     {"time09", Kind::kTime},
                     {"text22", Kind::kText},
                     {"text23", Kind::kText},
                     {"number07", Kind::kOptionalInt},
                     {"rowKey", Kind::kLong},
                     {"time10", Kind::kTime},
                     {"time11", Kind::kTime},
                     {"decimal05", Kind::kDecimal}});
  add_run(p, "number", 8, 11, Kind::kOptionalInt);
  p.insert(p.end(), {{"text24", Kind::kOptionalText},
                     {"text25", Kind::kText},
                     {"time12", Kind::kTime},
                     {"date03", Kind::kDate},
                     {"decimal06", Kind::kDecimal},
                     {"time13", Kind::kTime},
                     {"time14", Kind::kTime}});
  for (int i = 1; i <= 5; ++i) p.push_back({"flag" + std::to_string(i), Kind::kFlag});
  return p;
}

inline std::vector<Property> compact_timing_record_properties() {
  std::vector<Property> p;
  add_run(p, "text", 1, 14, Kind::kText);
  p.push_back({"createdAt", Kind::kCreated});
  add_run(p, "text", 15, 18, Kind::kText);
  p.insert(p.end(), {{"linkTag", Kind::kValue},
                     {"number01", Kind::kOptionalInt},
                     {"text19", Kind::kText},
                     {"decimal01", Kind::kDecimal},
                     {"time01", Kind::kTime},
                     {"rowNumber", Kind::kInt},
                     {"time02", Kind::kTime},
                     {"text20", Kind::kText},
                     {"text21", Kind::kOptionalText},
                     {"rowKey", Kind::kLong},
                     {"decimal02", Kind::kDecimal},
                     {"number02", Kind::kOptionalInt},
                     {"number03", Kind::kOptionalInt},
                     {"text22", Kind::kOptionalText},
                     {"text23", Kind::kText},
                     {"time03", Kind::kTime},
                     {"flag1", Kind::kFlag}});
  return p;
}

inline std::vector<Property> detail_record_properties() {
  std::vector<Property> p;
  add_run(p, "text", 1, 14, Kind::kText);
  p.push_back({"createdAt", Kind::kCreated});
  add_run(p, "text", 15, 18, Kind::kText);
  p.insert(p.end(), {{"linkTag", Kind::kValue},
                     {"text19", Kind::kText},
                     {"number01", Kind::kInt},
                     {"text20", Kind::kText},
                     {"text21", Kind::kText},
                     {"rowKey", Kind::kLong},
                     {"value01", Kind::kValue},
                     {"value02", Kind::kValue},
                     {"value03", Kind::kValue},
                     {"time01", Kind::kLong},
                     {"number02", Kind::kInt},
                     {"value04", Kind::kValue},
                     {"number03", Kind::kInt},
                     {"number04", Kind::kInt},
                     {"time02", Kind::kLong},
                     {"number05", Kind::kInt},
                     {"time03", Kind::kLong}});
  return p;
}

inline std::vector<Property> detail_entry_properties() {
  return {{"time01", Kind::kLong},   {"createdAt", Kind::kCreated}, {"value01", Kind::kValue},
          {"linkTag", Kind::kValue}, {"number01", Kind::kInt},      {"value02", Kind::kValue},
          {"rowKey", Kind::kLong},   {"key02", Kind::kLong},        {"number02", Kind::kInt},
          {"time02", Kind::kLong},   {"number03", Kind::kInt},      {"number04", Kind::kInt},
          {"time03", Kind::kLong}};
}

inline std::vector<Property> stamped_record_properties() {
  return {{"createdAt", Kind::kCreated},     {"value01", Kind::kValue}, {"value02", Kind::kValue},
          {"kind", Kind::kEnum, "B0", "B6"}, {"linkTag", Kind::kValue}, {"value03", Kind::kValue},
          {"rowKey", Kind::kLong},           {"value04", Kind::kValue}, {"value05", Kind::kValue}};
}

inline std::vector<Property> keyed_record_a_properties() {
  return {{"value01", Kind::kValue},         {"value02", Kind::kValue},
          {"kind", Kind::kEnum, "C0", "C2"}, {"createdAt", Kind::kCreated},
          {"linkTag", Kind::kValue},         {"rowKey", Kind::kLong}};
}

inline std::vector<Property> keyed_record_b_properties() {
  return {{"createdAt", Kind::kCreated}, {"value01", Kind::kValue}, {"value02", Kind::kValue},
          {"value03", Kind::kValue},     {"linkTag", Kind::kValue}, {"value05", Kind::kValue},
          {"value06", Kind::kValue},     {"value07", Kind::kValue}, {"value08", Kind::kValue}};
}

inline std::vector<Property> link_data_record_properties() {
  return {{"createdAt", Kind::kCreated},
          {"value01", Kind::kValue},
          {"linkTag", Kind::kValue},
          {"text01", Kind::kText},
          {"value02", Kind::kValue}};
}

inline std::vector<Property> frame_record_a_properties() {
  return {{"value01", Kind::kValue}, {"createdAt", Kind::kCreated}, {"value02", Kind::kValue},
          {"value03", Kind::kValue}, {"value04", Kind::kValue},     {"linkTag", Kind::kValue},
          {"text01", Kind::kText},   {"value05", Kind::kValue},     {"items", Kind::kList}};
}

inline std::vector<Property> frame_record_b_properties() {
  std::vector<Property> p = {
      {"value01", Kind::kValue}, {"createdAt", Kind::kCreated},      {"text01", Kind::kText},
      {"value02", Kind::kValue}, {"kind", Kind::kEnum, "A0", "A11"}, {"number01", Kind::kInt}};
  add_run(p, "text", 2, 5, Kind::kText);
  p.insert(p.end(), {{"items", Kind::kList},
                     {"linkTag", Kind::kValue},
                     {"text06", Kind::kText},
                     {"value03", Kind::kValue},
                     {"value04", Kind::kValue}});
  return p;
}

inline std::vector<Property> frame_record_c_properties() {
  return {{"createdAt", Kind::kCreated}, {"linkTag", Kind::kValue},        {"text01", Kind::kText},
          {"value01", Kind::kValue},     {"value02", Kind::kOptionalLong}, {"items", Kind::kList},
          {"text02", Kind::kText}};
}

inline std::vector<Property> frame_record_d_properties() {
  return {
      {"value01", Kind::kValue}, {"createdAt", Kind::kCreated}, {"value02", Kind::kValue},
      {"value03", Kind::kValue}, {"number01", Kind::kInt},      {"number02", Kind::kInt},
      {"linkTag", Kind::kValue}, {"value04", Kind::kValue},     {"number03", Kind::kInt},
      {"number04", Kind::kInt},  {"short01", Kind::kShort},     {"key01", Kind::kLong},
      {"key02", Kind::kLong},    {"value05", Kind::kValue},     {"kind", Kind::kEnum, "D0", "D3"},
      {"number05", Kind::kInt},  {"value06", Kind::kValue},     {"value07", Kind::kValue},
      {"number06", Kind::kInt},  {"number07", Kind::kInt},      {"value08", Kind::kValue},
      {"number08", Kind::kInt},  {"value09", Kind::kValue}};
}

inline std::vector<Property> frame_record_e_properties() {
  return {{"entries", Kind::kMap}, {"createdAt", Kind::kCreated}, {"linkTag", Kind::kValue}};
}

inline std::vector<Property> frame_record_f_properties() {
  return {{"value01", Kind::kValue},
          {"linkTag", Kind::kValue},
          {"value02", Kind::kValue},
          {"value03", Kind::kValue},
          {"value04", Kind::kValue},
          {"number01", Kind::kIntMinusOne},
          {"kind", Kind::kEnum, "FIRST_KIND", "NOT_CONNECTABLE"},
          {"number02", Kind::kIntMinusOne},
          {"flag1", Kind::kFlag},
          {"flag2", Kind::kFlag}};
}

inline std::vector<Property> frame_record_g_properties() {
  return {{"value01", Kind::kValue}, {"time01", Kind::kTime},       {"value02", Kind::kValue},
          {"value03", Kind::kValue}, {"createdAt", Kind::kCreated}, {"value04", Kind::kValue},
          {"linkTag", Kind::kValue}, {"value05", Kind::kValue},     {"text01", Kind::kText},
          {"value06", Kind::kValue}, {"number01", Kind::kInt},      {"text02", Kind::kText},
          {"flag1", Kind::kFlag}};
}

inline std::vector<Property> frame_record_h_properties() {
  return {{"text01", Kind::kText},   {"createdAt", Kind::kCreated},
          {"linkTag", Kind::kValue}, {"value01", Kind::kValue},
          {"text02", Kind::kText},   {"kind", Kind::kEnum, "E0", "E13"},
          {"rowKey", Kind::kLong}};
}

}  // namespace pacenet::timing::test
