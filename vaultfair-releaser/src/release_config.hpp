#pragma once
// release.json: where and how the artifacts are published.

#include "common/error.hpp"
#include "common/json_record.hpp"

#include <boost/describe/class.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace releaser {

struct ReleaseConfig {
  std::string url;      // file server base URL, used exactly as written
  std::string pw;       // sent as the pw query value
  std::string profile;  // required, but the build profile comes from the command line
  std::string prefix;   // leading part of every upload path
};
BOOST_DESCRIBE_STRUCT(ReleaseConfig, (), (url, pw, profile, prefix))

// release.json when the password comes from elsewhere: `pw` may be left out.
struct ReleaseConfigWithoutPassword {
  std::string url;
  std::optional<std::string> pw;
  std::string profile;
  std::string prefix;
};
BOOST_DESCRIBE_STRUCT(ReleaseConfigWithoutPassword, (), (url, pw, profile, prefix))

// The environment variable that, when set (even to empty text), holds the
// password, so that a CI secret never has to be written into release.json.
inline constexpr const char* PASSWORD_VARIABLE = "VAULTFAIR_PASSWORD";

// Reads and parses the file; errors carry the system's or the JSON reader's
// text. With `password` the file's `pw` may be missing and is replaced.
common::Result<ReleaseConfig> load_release_config(const std::filesystem::path& path,
                                                  const std::optional<std::string>& password);

}  // namespace releaser

// release.json may also be ["url", "pw", "profile", "prefix"].
template <>
inline constexpr bool common::json_accepts_array_form<releaser::ReleaseConfig> = true;
template <>
inline constexpr bool common::json_accepts_array_form<releaser::ReleaseConfigWithoutPassword> = true;
// Either way it is the one document the user wrote.
template <>
inline std::string common::json_record_name<releaser::ReleaseConfigWithoutPassword>() {
  return "ReleaseConfig";
}
