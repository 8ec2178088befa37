/*
 * Tests the catalogue loader and the detector descriptions, partly on a fixture file and partly on
 * small catalogues written to a temporary directory. The fixture covers fields, matching and
 * order. The temporary files each break one thing, and the exact error text is compared.
 */
#include "detectors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using stormlark::Sig;

// Without STORMLARK_SOURCE_DIR the path is relative to the working directory, so the tests must
// then run from the source root.
fs::path fixture(std::string_view name) {
  const char* root = std::getenv("STORMLARK_SOURCE_DIR");
  return fs::path(root ? root : ".") / "tests" / "fixtures" / name;
}

// Only the station number matters here, since describe_used_detectors reads nothing else of a
// contribution.
std::vector<Sig> stations(std::vector<std::int64_t> numbers) {
  std::vector<Sig> sig;
  for (auto n : numbers) sig.push_back(Sig{n, 0, 0, 0, 0, 0});
  return sig;
}

TEST(DetectorCatalogue, LoadsAllFieldsOfTheFixture) {
  auto catalogue = stormlark::load_detector_catalogue(fixture("detectors.json"));
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  EXPECT_EQ(catalogue->type, "FeatureCollection");
  // An assertion rather than an expectation, since the indexing below needs all four features.
  ASSERT_EQ(catalogue->features.size(), 4u);
  const auto& first = catalogue->features[0];
  EXPECT_EQ(first.geometry.coordinates, (std::array<double, 2>{24.1059, 56.9496}));
  EXPECT_EQ(first.properties.signal_last_ctime, boost::json::value(1712345678));
  EXPECT_EQ(first.properties.controller_board, "B2");
  EXPECT_FALSE(first.properties.firmware);
  ASSERT_EQ(first.properties.counters.size(), 1u);
  // Too large for 32 bits, so this fails if the distance fields are ever narrowed.
  EXPECT_EQ(first.properties.counters[0].max_distance, 9000000000);
  EXPECT_EQ(first.properties.user_stations, (std::vector<std::int32_t>{12, 13}));
  EXPECT_TRUE(catalogue->features[1].properties.signal_last_ctime.is_null());
  EXPECT_TRUE(catalogue->features[2].properties.signal_last_ctime.is_object());
  EXPECT_TRUE(catalogue->features[3].properties.signal_last_ctime.is_string());
}

TEST(DetectorCatalogue, DescribesEveryMatchInContributionThenCatalogueOrder) {
  auto catalogue = stormlark::load_detector_catalogue(fixture("detectors.json"));
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  const std::string riga = "City: Riga, Status: Active, Station type: Red, Country: Latvia, Comment: Roof mount";
  const std::string riga_again =
      "City: R\xC4\xAB" "ga, Status: Inactive, Station type: Green, Country: , Comment: second entry, same number";
  // A missing city or comment leaves its label in place with nothing after it.
  const std::string tallinn = "City: , Status: Offline, Station type: Blue, Country: Estonia, Comment: ";
  const std::string santiago = "City: Santiago, Status: Active, Station type: Red, Country: Chile, Comment: ";

  struct Case {
    std::vector<std::int64_t> stations;
    std::vector<std::string> lines;
  };
  // Station 12 has two catalogue entries and 5 has one, so 12, 5, 12 gives 2 + 1 + 2 = 5 lines; a
  // repeated contribution is described again. The number above 2^32 would match station 12 if it
  // were cut to 32 bits.
  const std::vector<Case> cases = {
      {{12, 5, 12}, {riga, riga_again, tallinn, riga, riga_again}},
      {{-4}, {santiago}},
      {{99, 0, 4294967308 /* 12 + 2^32 */}, {}},
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stormlark::describe_used_detectors(*catalogue, stations(c.stations)), c.lines);
}

// Gives each test a directory of its own to write catalogues into, and removes it with its
// contents afterwards.
class LoadFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("detectors-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(std::string_view name, std::string_view content) {
    fs::path path = dir_ / name;
    // Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of this
    // statement, so the file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

// One feature with every required key; `properties` splices extra members in.
std::string catalogue_text(std::string_view properties =
                               R"("station":7,"signal_last_ctime":0)",
                           std::string_view coordinates = "[1,2]") {
  // The expected errors name columns in this text, so changing its length or order shifts them.
  return std::string(R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":)") +
         std::string(coordinates) +
         R"(},"properties":{"user":1,"generation":"g","status":"s","region_mask":0,"counters":[],"user_stations":[],)" +
         std::string(properties) + "}}]}";
}

TEST_F(LoadFailures, ReportTheSystemOrJsonDescription) {
  // Shows that the unaltered text loads, so each failure below comes from what its case changes.
  ASSERT_TRUE(stormlark::load_detector_catalogue(write("ok.json", catalogue_text())));

  struct Case {
    std::string content;  // empty: no file at all
    std::string error;
  };
  // Text that is not UTF-8 is refused while reading, before any parsing, so that error carries no
  // line or column.
  const std::vector<Case> cases = {
      {"", "No such file or directory (os error 2)"},
      {catalogue_text(R"("station":7,"signal_last_ctime":0,"city":"R)" "\xEB" R"(ga")"),
       "stream did not contain valid UTF-8"},
      {"\xEF\xBB\xBF" + catalogue_text(), "expected value at line 1 column 1"},
      {catalogue_text(R"("station":3000000000,"signal_last_ctime":0)"),
       "invalid value: integer `3000000000`, expected i32 at line 1 column 228"},
      {catalogue_text(R"("station":7,"signal_last_ctime":0)", "[1,2,3]"),
       "invalid length 3, expected an array of length 2 at line 1 column 106"},
      {catalogue_text(R"("station":7)"), "missing field `signal_last_ctime` at line 1 column 220"},
      {catalogue_text(R"("station":7,"signal_last_ctime":0,"station":8)"),
       "duplicate field `station` at line 1 column 251"},
      {catalogue_text() + "\n]", "trailing characters at line 2 column 1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter moves on only when a file is written, so each written case has its own name and
    // the absent file is never created.
    fs::path path = c.content.empty() ? dir_ / "absent.json" : write("case" + std::to_string(n++), c.content);
    auto r = stormlark::load_detector_catalogue(path);
    // An unexpected success yields an empty string, which matches none of the expected errors.
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.content;
  }
}

}  // namespace
