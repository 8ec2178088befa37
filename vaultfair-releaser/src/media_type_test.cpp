#include "media_type.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MediaType, ByExtensionIgnoringCase) {
  struct Case {
    std::string path;
    std::string type;
  };
  const Case cases[] = {
      {"target/debug/app.wasm", "application/wasm"},
      {"app.WASM", "application/wasm"},
      {"app.Json", "application/json"},
      {"target/debug/app", "application/octet-stream"},
      {"app.rlib", "application/octet-stream"},
      {"app.", "application/octet-stream"},
      {".wasm", "application/octet-stream"},  // a hidden name, not an extension
      {"dir.wasm/app", "application/octet-stream"},
      {"a.tar.gz", "application/gzip"},
      {"zzz.zzzz", "application/octet-stream"},  // past the end of the table
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::media_type_for(c.path), c.type) << c.path;
}

}  // namespace
