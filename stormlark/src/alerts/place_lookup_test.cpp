/*
 * Checks the geocoder lookup against a scripted HTTP peer on the local machine. The tests point
 * STORMLARK_NOMINATIM_URL at the peer, or at a port that refuses, and run a lookup to its end on a
 * loop; then they compare the name it gave or the request the peer saw. The variable has to be set
 * before lookup() is called, as the base URL is read there. The URL text and the default server
 * are checked without a connection.
 */
#include "place_lookup.hpp"

#include "tests/support/http_test_peer.hpp"
#include "tests/support/loop_runner.hpp"
#include "tests/support/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace stormlark {
namespace {

using common::testing::HttpTestPeer;
using common::testing::ScopedEnv;
using ::testing::ElementsAre;

struct AnswerCase {
  const char* name;
  const char* response;  // one scripted response for the test peer
  // std::nullopt when the answer must give no name.
  std::optional<std::string> place;
};

class PlaceLookupTest : public ::testing::Test {
 protected:
  // Keeps requests to the local peer away from a proxy set in the environment. Both spellings are
  // set because HTTP clients differ in which one they read.
  ScopedEnv no_proxy_{"NO_PROXY", "127.0.0.1,localhost"};
  ScopedEnv no_proxy_lower_{"no_proxy", "127.0.0.1,localhost"};

  static std::optional<std::string> lookup(double lat, double lon, common::HttpLimits limits = {}) {
    // Held in a local because get_location_name takes the URL by reference and still uses it after
    // the lambda has returned; a temporary made inside the lambda would be gone by then.
    const std::string base_url = nominatim_base_url();
    return test_support::run_on_loop([&](AsyncHttp& http) { return get_location_name(http, limits, base_url, lat, lon); });
  }
};

TEST_F(PlaceLookupTest, AnswersGiveTheNameTheAddressOrNothing) {
  // A display_name counts when it is a string; with 5 or null the address is written out as JSON
  // instead, so a plain string address keeps its quotes. The latin1 and "no label" cases send the
  // same bytes, so the charset label alone accounts for their different names.
  const AnswerCase cases[] = {
      {"display name wins", R"({"body": "{\"display_name\":\"Riga, Latvia\",\"address\":{\"city\":\"Riga\"}}"})",
       "Riga, Latvia"},
      {"escapes in the name are undone",
       R"({"body": "{\"display_name\":\"R\\u012bga \\\"centrs\\\"\"}"})", "R\u012Bga \"centrs\""},
      {"numeric name falls back to the address, nested and sorted",
       R"({"body": " {\"display_name\": 5, \"address\": {\"country\": \"Latvija\", \"city\": \"R\u012bga\", \"extra\": {\"z\": [1, 2.5], \"a\": null}}} "})",
       R"({"city":"Rīga","country":"Latvija","extra":{"a":null,"z":[1,2.5]}})"},
      {"numbers in the address are written back exactly",
       R"({"body": "{\"address\": {\"lon\": -120.19117668693393, \"lat\": 27.409814093715966}}"})",
       R"({"lat":27.409814093715966,"lon":-120.19117668693393})"},
      {"null name and string address", R"({"body": "{\"display_name\": null, \"address\": \"Main \\\"St\\\" 1\"}"})",
       R"("Main \"St\" 1")"},
      {"any status is read", R"({"status": 500, "body": "{\"display_name\":\"Jelgava\"}"})", "Jelgava"},
      {"latin1 label is windows-1252",
       R"({"headers": [["Content-Type", "application/json; charset=iso-8859-1"]],
           "body_hex": "7b22646973706c61795f6e616d65223a2243616627e9208022207d"})",
       "Caf'\u00E9 \u20AC"},
      {"no label: utf-8 with replacement characters",
       R"({"headers": [["Content-Type", "application/json"]],
           "body_hex": "7b22646973706c61795f6e616d65223a2243616627e9208022207d"})",
       "Caf'\uFFFD \uFFFD"},
      {"byte-order mark overrides the label",
       R"({"headers": [["Content-Type", "application/json; charset=windows-1251"]],
           "body_hex": "efbbbf7b22646973706c61795f6e616d65223a2252c4ab6761227d"})",
       "R\u012Bga"},
      {"error object", R"({"status": 400, "body": "{\"error\":\"Unable to geocode\"}"})", std::nullopt},
      {"empty body", R"({"body": ""})", std::nullopt},
      {"array", R"({"body": "[{\"display_name\":\"x\"}]"})", std::nullopt},
      {"html page", R"({"status": 429, "body": "<html>Too many requests</html>"})", std::nullopt},
      {"text after the value", R"({"body": "{\"display_name\":\"x\"} {}"})", std::nullopt},
      {"body cut short", R"({"body": "{\"display_name\":\"Riga, Latvia\"}", "action": "reset_mid_body"})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer for each case, with a script of one response; the brackets make it the JSON
    // array the peer takes.
    HttpTestPeer peer(std::string("[") + c.response + "]");
    ScopedEnv base("STORMLARK_NOMINATIM_URL", peer.url().c_str());
    EXPECT_EQ(lookup(56.95, 24.1), c.place);
  }
}

TEST_F(PlaceLookupTest, SendsOneGetWithOnlyTheUserAgent) {
  HttpTestPeer peer(R"([{"body": "{}"}])");
  ScopedEnv base("STORMLARK_NOMINATIM_URL", (peer.url() + "geo/").c_str());
  // The extra "geo/" shows that a path in the base URL is kept in front of "reverse".
  lookup(-0.000001, 12.3456789);
  auto requests = peer.requests();
  // Stops the test here when the count is wrong, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  // -0.000001 rounds to zero at five decimals but keeps its sign, and 12.3456789 rounds up to
  // 12.34568.
  EXPECT_EQ(requests[0].request_line, "GET /geo/reverse?format=jsonv2&lat=-0.00000&lon=12.34568 HTTP/1.1");
  EXPECT_THAT(requests[0].header_names(), ElementsAre("Host", "User-Agent"));
  EXPECT_EQ(requests[0].headers[1].second, "stormlark-lightning-alert/1.0");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(PlaceLookupTest, RefusedConnectionGivesNothing) {
  std::string url = "http://127.0.0.1:" + std::to_string(common::testing::refused_port()) + "/";
  ScopedEnv base("STORMLARK_NOMINATIM_URL", url.c_str());
  // Both streams are captured before the lookup starts, so anything it printed about the refused
  // connection would show up below.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(lookup(1, 2), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PlaceLookupUrl, FiveDecimalsAndTheDefaultServer) {
  EXPECT_EQ(reverse_lookup_url("https://g/", 56.95, 24.1), "https://g/reverse?format=jsonv2&lat=56.95000&lon=24.10000");
  EXPECT_EQ(reverse_lookup_url("https://g/", -33.9, -151.2), "https://g/reverse?format=jsonv2&lat=-33.90000&lon=-151.20000");
  // A null value takes the variable out of the environment for this scope, so the default is seen
  // even where the variable is set.
  ScopedEnv unset("STORMLARK_NOMINATIM_URL", nullptr);
  EXPECT_EQ(nominatim_base_url(), "https://nominatim.openstreetmap.org/");
}

}  // namespace
}  // namespace stormlark
