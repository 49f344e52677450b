// Decoding of the four read API bodies, each case written back and compared
// as JSON text: what survives, what defaults, and what refuses the body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "read/records.h"
#include "support/record_json.h"

namespace ludrix {
namespace {

using Reader = std::optional<std::string> (*)(std::string_view);

// Takes the decoder as a template argument, so each one becomes a plain function of the same
// signature even though the four decoders return different record types. That shared signature
// lets a single table hold them all.
template <auto Decode>
std::optional<std::string> written_back(std::string_view body) {
  // Default arguments do not travel with a function passed as a template argument, so the error
  // pointer is spelled out here, although the tests further down also call decoders with the body
  // alone.
  auto record = Decode(body, nullptr);
  // Keeps a refusal apart from an empty record: for apps, the body "{}" comes back as {"apps":[]},
  // while "null" comes back as no text at all.
  if (!record) return std::nullopt;
  return record_json(*record);
}

// Each line instantiates the template for one decoder and converts it to the common pointer type
// at compile time. A further decoder needs a line here and a record_json that accepts its record.
constexpr Reader kApps = written_back<decode_apps>;
constexpr Reader kFlags = written_back<decode_flags>;
constexpr Reader kMetrics = written_back<decode_metrics>;
constexpr Reader kDigest = written_back<decode_digest>;

// One table row. Rows are brace-initialised by position, so the order of these fields must stay in
// step with the entries of kCases.
struct DecodeCase {
  // Also becomes the last part of the gtest test name, so it must be unique in the table and use
  // only ASCII letters, digits and underscores.
  const char* name;
  Reader read;
  // Owns its text because many rows build the body from temporaries, such as nested_arrays(255)
  // joined to a prefix; a string_view would be left dangling once the table is initialised.
  std::string body;
  std::optional<std::string> written;  // nothing: the body must be refused
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of DecodeCase.
// Without it a row would be printed as a dump of the object's bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Converts to an empty optional in the last column, which compares equal only to a reader that
// returned nothing.
constexpr std::nullopt_t kRefused = std::nullopt;

// The count is the number of arrays, the innermost one empty: nested_arrays(2) gives [[]]. The
// round parentheses matter, since braces would select the initializer-list constructor instead of
// count and character.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The argument is spliced in unquoted, so the caller decides its JSON type: 3 is sent as a number,
// while a text that brings its own quotes is sent as a string. The other four members are valid,
// which leaves streakDays as the one possible cause of a refusal.
std::string flag_with_streak(std::string_view streak) {
  return R"({"flags":[{"level":"red","appId":"a","rule":"r","message":"m","streakDays":)" +
         std::string(streak) + "}]}";
}

// Expected text for a body from flag_with_streak. The date shows up as an empty string because
// that body sends none. Accepted values run from 0 to 4294967295, which is 2^32 - 1; one more is
// refused, and so are 2.0 and 1e2 although both are whole in value.
std::string written_flag(std::string_view streak) {
  return R"({"date":"","flags":[{"level":"red","appId":"a","rule":"r","message":"m","streakDays":)" +
         std::string(streak) + "}]}";
}

// The argument carries its own leading comma. An empty argument therefore leaves the member out
// altogether, giving {"date":"d"}, and one argument can also bring two members, as the
// repeated-value row does.
std::string point_with(std::string_view value_member) {
  return R"({"series":{"a":{"m":[{"date":"d")" + std::string(value_member) + "}]}}}";
}

// Takes the number as text, so its written form is checked and not just its amount: 42 goes in and
// 42.0 comes out. 9007199254740993 is 2^53 + 1, which a double cannot hold; it lies halfway
// between two doubles and rounds to the even one, 9007199254740992.
std::string written_point(std::string_view value) {
  return R"({"from":"","to":"","series":{"a":{"m":[{"date":"d","value":)" + std::string(value) +
         "}]}}}";
}

// Expected text for a digest body that carried only a payload. Numbers in a payload keep their
// kind, unlike series values: 1 stays 1 and 2.0 stays 2.0. The argument is the text as written
// back, so its keys are already sorted and 1E-300 appears as 1e-300.
std::string digest_payload(std::string_view payload) {
  return R"({"date":"","built_at":null,"payload":)" + std::string(payload) + "}";
}

// A missing member takes its default, but an explicit null refuses the body unless the member can
// be empty, as streakDays, value, built_at and payload can. Repeats follow a similar split: a
// modelled member given twice is refused, a repeated map key (app, metric or payload key) keeps
// the last value, and repeated unmodelled members are skipped. Skipped members must still be valid
// JSON, so "x":tru refuses the whole body.
const DecodeCase kCases[] = {
    // Apps: unmodelled members vanish at every level, sparse rows default.
    {"apps_unmodelled_members_dropped", kApps,
     R"({
          "workspace": {"plan": "pro", "seats": [1, 2]},
          "apps": [
            {"id": "ludrix", "name": "Ludrix", "accent": "#ff5500",
             "sources": ["stripe"], "meta": {"x": [null, {"y": true}]}},
            {"id": "bare"}
          ]
        })",
     R"({"apps":[{"id":"ludrix","name":"Ludrix"},{"id":"bare","name":""}]})"},
    {"apps_empty_object", kApps, "{}", R"({"apps":[]})"},
    {"apps_empty_list", kApps, R"({"apps":[]})", R"({"apps":[]})"},
    {"apps_order_and_repeats_kept", kApps, R"({"apps":[{"id":"z"},{"id":"a"},{"id":"z"}]})",
     R"({"apps":[{"id":"z","name":""},{"id":"a","name":""},{"id":"z","name":""}]})"},
    {"apps_names_case_sensitive", kApps, R"({"Apps":[{"id":"x"}],"apps":[{"ID":"x"}]})",
     R"({"apps":[{"id":"","name":""}]})"},
    {"apps_escapes_round_trip", kApps,
     R"({"apps":[{"\u0069d":"a\"b\\c","name":"caf\u00e9\n\u0001"}]})",
     "{\"apps\":[{\"id\":\"a\\\"b\\\\c\",\"name\":\"caf\xC3\xA9\\n\\u0001\"}]}"},
    {"apps_repeated_unmodelled_member_skipped", kApps, R"({"apps":[{"id":"a","x":1,"x":[2]}]})",
     R"({"apps":[{"id":"a","name":""}]})"},
    {"apps_null_list", kApps, R"({"apps":null})", kRefused},
    {"apps_list_as_object", kApps, R"({"apps":{"id":"a"}})", kRefused},
    {"apps_null_name", kApps, R"({"apps":[{"id":"a","name":null}]})", kRefused},
    {"apps_numeric_id", kApps, R"({"apps":[{"id":7}]})", kRefused},
    {"apps_row_not_an_object", kApps, R"({"apps":["a"]})", kRefused},
    {"apps_repeated_id", kApps, R"({"apps":[{"id":"a","id":"b"}]})", kRefused},
    {"apps_repeated_list", kApps, R"({"apps":[],"apps":[]})", kRefused},
    {"apps_top_level_array", kApps, R"([{"id":"a"}])", kRefused},
    {"apps_top_level_null", kApps, "null", kRefused},

    // The body as a whole.
    {"empty_body", kApps, "", kRefused},
    {"whitespace_only_body", kApps, " \n\t", kRefused},
    {"surrounding_whitespace_allowed", kApps, " \r\n {} \n\t\r ", R"({"apps":[]})"},
    {"second_value_after_body", kApps, "{} {}", kRefused},
    {"text_after_body", kApps, "{}x", kRefused},
    {"unterminated_body", kApps, R"({"apps":[)", kRefused},
    {"invalid_json_inside_unmodelled_member", kApps, R"({"apps":[],"x":tru})", kRefused},
    {"invalid_utf8", kApps, "{\"apps\":[{\"id\":\"\xFF\"}]}", kRefused},

    // Flags: streakDays is a count or absent, nothing else.
    {"flags_missing_list", kFlags, R"({"date":"2024-05-01"})",
     R"({"date":"2024-05-01","flags":[]})"},
    {"flags_null_list", kFlags, R"({"flags":null})", kRefused},
    {"flags_null_date", kFlags, R"({"date":null,"flags":[]})", kRefused},
    {"flags_sparse_row", kFlags, R"({"flags":[{"extra":{"a":1}}]})",
     R"({"date":"","flags":[{"level":"","appId":"","rule":"","message":"","streakDays":null}]})"},
    {"flags_order_kept_level_unrestricted", kFlags,
     R"({"flags":[{"level":"purple","appId":"b","rule":"x"},{"level":"red","appId":"a","rule":"x"}]})",
     R"({"date":"","flags":[{"level":"purple","appId":"b","rule":"x","message":"","streakDays":null},)"
     R"({"level":"red","appId":"a","rule":"x","message":"","streakDays":null}]})"},
    {"streak_missing", kFlags,
     R"({"flags":[{"level":"red","appId":"a","rule":"r","message":"m"}]})", written_flag("null")},
    {"streak_null", kFlags, flag_with_streak("null"), written_flag("null")},
    {"streak_three", kFlags, flag_with_streak("3"), written_flag("3")},
    {"streak_zero", kFlags, flag_with_streak("0"), written_flag("0")},
    {"streak_largest", kFlags, flag_with_streak("4294967295"), written_flag("4294967295")},
    {"streak_too_large", kFlags, flag_with_streak("4294967296"), kRefused},
    {"streak_beyond_int64", kFlags, flag_with_streak("18446744073709551615"), kRefused},
    {"streak_fractional_form", kFlags, flag_with_streak("2.0"), kRefused},
    {"streak_exponent_form", kFlags, flag_with_streak("1e2"), kRefused},
    {"streak_negative", kFlags, flag_with_streak("-1"), kRefused},
    {"streak_as_string", kFlags, flag_with_streak(R"("3")"), kRefused},
    {"streak_as_boolean", kFlags, flag_with_streak("true"), kRefused},
    {"flags_repeated_streak", kFlags, R"({"flags":[{"streakDays":1,"streakDays":2}]})", kRefused},

    // Metrics: maps sorted with the last repeated key winning, lists as sent.
    {"metrics_empty_object", kMetrics, "{}", R"({"from":"","to":"","series":{}})"},
    {"metrics_maps_sorted_points_in_order", kMetrics,
     R"({"to":"2024-03-31","meta":{"tz":"UTC"},"from":"2024-01-01","series":{
          "beta":{"mrr":[{"date":"2024-01-02","value":2},{"date":"2024-01-01","value":1}]},
          "alpha":{"dau":[],"arr":[{"date":"2024-01-01","value":-2.5,"note":"x"}]}}})",
     R"({"from":"2024-01-01","to":"2024-03-31","series":{)"
     R"("alpha":{"arr":[{"date":"2024-01-01","value":-2.5}],"dau":[]},)"
     R"("beta":{"mrr":[{"date":"2024-01-02","value":2.0},{"date":"2024-01-01","value":1.0}]}}})"},
    {"metrics_repeated_app_last_wins", kMetrics,
     R"({"series":{"a":{"m":[{"date":"1","value":1}]},"b":{},"a":{"n":[]}}})",
     R"({"from":"","to":"","series":{"a":{"n":[]},"b":{}}})"},
    {"metrics_repeated_metric_last_wins", kMetrics,
     R"({"series":{"a":{"m":[{"date":"1"}],"m":[{"date":"2"}]}}})",
     R"({"from":"","to":"","series":{"a":{"m":[{"date":"2","value":null}]}}})"},
    {"value_missing", kMetrics, point_with(""), written_point("null")},
    {"value_null", kMetrics, point_with(R"(,"value":null)"), written_point("null")},
    {"value_integer_held_as_float", kMetrics, point_with(R"(,"value":42)"), written_point("42.0")},
    {"value_fraction", kMetrics, point_with(R"(,"value":0.125)"), written_point("0.125")},
    {"value_negative_exponent", kMetrics, point_with(R"(,"value":-1.5e300)"),
     written_point("-1.5e300")},
    {"value_large_integer", kMetrics, point_with(R"(,"value":9007199254740993)"),
     written_point("9007199254740992.0")},
    {"value_as_string", kMetrics, point_with(R"(,"value":"1")"), kRefused},
    {"value_as_boolean", kMetrics, point_with(R"(,"value":false)"), kRefused},
    {"value_out_of_double_range", kMetrics, point_with(R"(,"value":1e400)"), kRefused},
    {"point_repeated_value", kMetrics, point_with(R"(,"value":1,"value":2)"), kRefused},
    {"point_null_date", kMetrics, R"({"series":{"a":{"m":[{"date":null}]}}})", kRefused},
    {"point_sparse", kMetrics, R"({"series":{"a":{"m":[{}]}}})",
     R"({"from":"","to":"","series":{"a":{"m":[{"date":"","value":null}]}}})"},
    {"metrics_repeated_from", kMetrics, R"({"from":"a","from":"b"})", kRefused},
    {"metrics_null_series", kMetrics, R"({"series":null})", kRefused},
    {"metrics_null_app_series", kMetrics, R"({"series":{"a":null}})", kRefused},
    {"metrics_null_point_list", kMetrics, R"({"series":{"a":{"m":null}}})", kRefused},
    {"metrics_point_as_array", kMetrics, R"({"series":{"a":{"m":[["d",1]]}}})", kRefused},
    {"metrics_series_as_array", kMetrics, R"({"series":[]})", kRefused},
    {"metrics_trailing_value", kMetrics, R"({"from":"a"} {"from":"b"})", kRefused},

    // Digest: the payload passes through as a generic value of any kind.
    {"digest_sparse", kDigest, R"({"date":"2024-05-01"})",
     R"({"date":"2024-05-01","built_at":null,"payload":null})"},
    {"digest_built_at", kDigest, R"({"built_at":"2024-05-01T06:00:00Z","payload":{}})",
     R"({"date":"","built_at":"2024-05-01T06:00:00Z","payload":{}})"},
    {"digest_built_at_null", kDigest, R"({"built_at":null})", digest_payload("null")},
    {"digest_built_at_number", kDigest, R"({"built_at":5})", kRefused},
    {"digest_null_date", kDigest, R"({"date":null})", kRefused},
    {"digest_repeated_payload", kDigest, R"({"payload":1,"payload":2})", kRefused},
    {"payload_object_sorted_last_wins", kDigest,
     R"({"payload":{"z":1,"a":{"y":true,"b":null},"z":{"k":[]}}})",
     digest_payload(R"({"a":{"b":null,"y":true},"z":{"k":[]}})")},
    {"payload_array", kDigest, R"({"payload":[1,-2,3.5,"s",false,null,[],{"b":1,"a":2}]})",
     digest_payload(R"([1,-2,3.5,"s",false,null,[],{"a":2,"b":1}])")},
    {"payload_string", kDigest, R"({"payload":"text"})", digest_payload(R"("text")")},
    {"payload_integer", kDigest, R"({"payload":-7})", digest_payload("-7")},
    {"payload_unsigned", kDigest, R"({"payload":18446744073709551615})",
     digest_payload("18446744073709551615")},
    {"payload_fraction", kDigest, R"({"payload":2.0})", digest_payload("2.0")},
    // Numbers come back as the service spelled their kind: whole numbers as
    // integers (signed or not), fractions through the writer's shortest form.
    {"payload_numbers", kDigest,
     R"({"payload":[1,-1,1.5,1e300,1E-300,18446744073709551615,-9223372036854775808,0.1,-0.0,)"
     R"(5e-324,1.7976931348623157e308,123456789.125]})",
     digest_payload("[1,-1,1.5,1e300,1e-300,18446744073709551615,-9223372036854775808,0.1,-0.0,"
                    "5e-324,1.7976931348623157e308,123456789.125]")},
    // Keys in ascending byte order: capitals before small letters, UTF-8 after both.
    {"payload_keys_in_byte_order", kDigest,
     R"({"payload":{"b":1,"a":[],"\u00e9":2,"Z":3,"a":null}})",
     digest_payload("{\"Z\":3,\"a\":null,\"b\":1,\"\xC3\xA9\":2}")},
    {"payload_boolean", kDigest, R"({"payload":true})", digest_payload("true")},
    {"payload_null", kDigest, R"({"payload":null})", digest_payload("null")},
    // 256 levels in all (the body object plus 255 arrays) is the deepest accepted.
    {"payload_at_depth_limit", kDigest, R"({"payload":)" + nested_arrays(255) + "}",
     digest_payload(nested_arrays(255))},
    {"payload_past_depth_limit", kDigest, R"({"payload":)" + nested_arrays(256) + "}", kRefused},
    {"payload_far_past_depth_limit", kDigest, R"({"payload":)" + nested_arrays(200000) + "}",
     kRefused},
};

// Holds no state of its own; whatever a run needs comes from its row, so rows can run alone or in
// any order.
class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, WrittenBackOrRefused) {
  const DecodeCase& c = GetParam();
  // Comparing two optionals covers both outcomes: two empty ones match, one empty and one filled
  // differ, and two filled ones compare their text byte for byte. Member order and number spelling
  // therefore count as well.
  EXPECT_EQ(c.read(c.body), c.written);
}

// The prefix, the row's name and the test combine into names such as
// Bodies/DecodeTable.WrittenBackOrRefused/streak_zero, which can be used to run one row.
INSTANTIATE_TEST_SUITE_P(Bodies, DecodeTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                           return std::string(info.param.name);
                         });

// The self-test prints this text after "decode failed: ", so it has to say
// what went wrong and where.
TEST(DecodeError, NamesTheFailure) {
  // Shared by all the cases below and cleared before each one, so that text left by an earlier
  // failure cannot satisfy a later check.
  std::string error;
  EXPECT_FALSE(decode_flags(flag_with_streak("2.0"), &error));
  // List positions in the path count from zero, so the only flag in the body is flags[0].
  EXPECT_THAT(error, testing::HasSubstr("flags[0].streakDays"));

  error.clear();
  EXPECT_FALSE(decode_metrics(point_with(R"(,"value":"1")"), &error));
  // Map keys join the path with dots and list positions with brackets: app a, metric m, first
  // point.
  EXPECT_THAT(error, testing::HasSubstr("series.a.m[0].value"));

  error.clear();
  EXPECT_FALSE(decode_apps(R"({"apps":[{"id":"a","id":"b"}]})", &error));
  // Pins just the word that tells a repeated member from other failures; the rest of the wording
  // may change.
  EXPECT_THAT(error, testing::HasSubstr("twice"));

  error.clear();
  // The first value is a complete digest on its own, so the failure comes from what follows it and
  // has no member to name. The check asks only for some text.
  EXPECT_FALSE(decode_digest("{} {}", &error));
  EXPECT_FALSE(error.empty());

  error.clear();
  // Fails before any member is reached, and must still explain itself.
  EXPECT_FALSE(decode_digest("", &error));
  EXPECT_FALSE(error.empty());
}

// Records compare by value; a decoded body gives exactly the members it carried.
TEST(DecodeValues, HoldTheNumbersAndTexts) {
  // Leaves out level and message, so the comparison below also shows their defaults.
  auto flags = decode_flags(R"({"date":"d","flags":[{"appId":"a","rule":"r","streakDays":7}]})");
  // Stops the test here on a refusal, because the lines below dereference the optional.
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->date, "d");
  ASSERT_EQ(flags->flags.size(), 1u);
  // The fields are level, appId, rule, message and streakDays, so the two empty strings are the
  // members the body left out. The extra parentheses keep the macro from splitting the braces at
  // their commas.
  EXPECT_EQ(flags->flags[0], (Flag{"", "a", "r", "", 7u}));

  auto metrics = decode_metrics(R"({"series":{"a":{"m":[{"date":"d","value":3},{"date":"e"}]}}})");
  ASSERT_TRUE(metrics);
  // Looks up with at, which throws on a missing key; operator[] would insert an empty list and
  // hide the real failure. The reference points into metrics.
  const auto& points = metrics->series.at("a").at("m");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], (SeriesPoint{"d", 3.0}));
  // A point without a value stays in the list as an empty optional and does not turn into zero.
  EXPECT_EQ(points[1], (SeriesPoint{"e", std::nullopt}));

  auto digest = decode_digest(R"({"payload":{"n":1,"n":2}})");
  ASSERT_TRUE(digest);
  // The key n is sent twice, as 1 and then 2, and one member holding 2 remains. Spelling out
  // std::int64_t fixes the kind of the expected number along with its amount.
  EXPECT_EQ(digest->payload, (JsonValue{JsonValue::Object{{"n", JsonValue{std::int64_t{2}}}}}));
}

}  // namespace
}  // namespace ludrix
