#include "timing/model/timing_record.h"

#include "timing/model/json_fields.h"

namespace pacenet::timing {
namespace {

using json_fields::field;

constexpr auto kFields = std::make_tuple(
    field("decimal01", &TimingRecord::decimal01), field("time01", &TimingRecord::time01),
    field("number01", &TimingRecord::number01), field("number02", &TimingRecord::number02),
    field("decimal02", &TimingRecord::decimal02), field("decimal03", &TimingRecord::decimal03),
    field("time02", &TimingRecord::time02), field("time03", &TimingRecord::time03),
    field("date01", &TimingRecord::date01), field("text01", &TimingRecord::text01),
    field("text02", &TimingRecord::text02), field("text03", &TimingRecord::text03),
    field("text04", &TimingRecord::text04), field("text05", &TimingRecord::text05),
    field("text06", &TimingRecord::text06), field("text07", &TimingRecord::text07),
    field("text08", &TimingRecord::text08), field("text09", &TimingRecord::text09),
    field("text10", &TimingRecord::text10), field("text11", &TimingRecord::text11),
    field("text12", &TimingRecord::text12), field("text13", &TimingRecord::text13),
    field("text14", &TimingRecord::text14), field("rowNumber", &TimingRecord::row_number),
    field("createdAt", &TimingRecord::created_at), field("text15", &TimingRecord::text15),
    field("group1NumberA", &TimingRecord::group1_number_a),
    field("group1Time", &TimingRecord::group1_time),
    field("group1Text", &TimingRecord::group1_text),
    field("group1NumberB", &TimingRecord::group1_number_b),
    field("group2NumberA", &TimingRecord::group2_number_a),
    field("group2Time", &TimingRecord::group2_time),
    field("group2Text", &TimingRecord::group2_text),
    field("group2NumberB", &TimingRecord::group2_number_b),
    field("group3NumberA", &TimingRecord::group3_number_a),
    field("group3Time", &TimingRecord::group3_time),
    field("group3Text", &TimingRecord::group3_text),
    field("group3NumberB", &TimingRecord::group3_number_b),
    field("group4NumberA", &TimingRecord::group4_number_a),
    field("group4Time", &TimingRecord::group4_time),
    field("group4Text", &TimingRecord::group4_text),
    field("group4NumberB", &TimingRecord::group4_number_b),
    field("group5NumberA", &TimingRecord::group5_number_a),
    field("group5Time", &TimingRecord::group5_time),
    field("group5Text", &TimingRecord::group5_text),
    field("group5NumberB", &TimingRecord::group5_number_b),
    field("group6NumberA", &TimingRecord::group6_number_a),
    field("group6Time", &TimingRecord::group6_time),
    field("group6Text", &TimingRecord::group6_text),
    field("group6NumberB", &TimingRecord::group6_number_b), field("text16", &TimingRecord::text16),
    field("time04", &TimingRecord::time04), field("text17", &TimingRecord::text17),
    field("text18", &TimingRecord::text18), field("text19", &TimingRecord::text19),
    field("linkTag", &TimingRecord::link_tag), field("number03", &TimingRecord::number03),
    field("number04", &TimingRecord::number04), field("number05", &TimingRecord::number05),
    field("text20", &TimingRecord::text20), field("date02", &TimingRecord::date02),
    field("text21", &TimingRecord::text21), field("number06", &TimingRecord::number06),
    field("decimal04", &TimingRecord::decimal04), field("time05", &TimingRecord::time05),
    field("time06", &TimingRecord::time06), field("time07", &TimingRecord::time07),
    field("time08", &TimingRecord::time08), field("statusCode", &TimingRecord::status_code),
    field("status", &TimingRecord::status), field("time09", &TimingRecord::time09),
    field("text22", &TimingRecord::text22), field("text23", &TimingRecord::text23),
    field("number07", &TimingRecord::number07), field("rowKey", &TimingRecord::row_key),
    field("time10", &TimingRecord::time10), field("time11", &TimingRecord::time11),
    field("decimal05", &TimingRecord::decimal05), field("number08", &TimingRecord::number08),
    field("number09", &TimingRecord::number09), field("number10", &TimingRecord::number10),
    field("number11", &TimingRecord::number11), field("text24", &TimingRecord::text24),
    field("text25", &TimingRecord::text25), field("time12", &TimingRecord::time12),
    field("date03", &TimingRecord::date03), field("decimal06", &TimingRecord::decimal06),
    field("time13", &TimingRecord::time13), field("time14", &TimingRecord::time14),
    field("flag1", &TimingRecord::flag1), field("flag2", &TimingRecord::flag2),
    field("flag3", &TimingRecord::flag3), field("flag4", &TimingRecord::flag4),
    field("flag5", &TimingRecord::flag5));

}  // namespace

void to_json(nlohmann::json& out, const TimingRecord& record) {
  json_fields::write_object(out, record, kFields);
}

void from_json(const nlohmann::json& in, TimingRecord& record) {
  json_fields::read_object(in, record, kFields, "TimingRecord");
}

}  // namespace pacenet::timing
