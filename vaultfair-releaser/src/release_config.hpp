#pragma once
// release.json: where and how the artifacts are published.

#include "common/error.hpp"
#include "common/json_record.hpp"

#include <boost/describe/class.hpp>

#include <filesystem>
#include <string>

namespace releaser {

struct ReleaseConfig {
  std::string url;      // file server base URL, used exactly as written
  std::string pw;       // sent as the pw query value
  std::string profile;  // required, but the build profile comes from the command line
  std::string prefix;   // leading part of every upload path
};
BOOST_DESCRIBE_STRUCT(ReleaseConfig, (), (url, pw, profile, prefix))

// Reads and parses the file; errors carry the system's or the JSON reader's
// text.
common::Result<ReleaseConfig> load_release_config(const std::filesystem::path& path);

}  // namespace releaser

// release.json may also be ["url", "pw", "profile", "prefix"].
template <>
inline constexpr bool common::json_accepts_array_form<releaser::ReleaseConfig> = true;
