#pragma once
// Whether cargo's configuration names a build target. With one set and no
// "--target" given, cargo builds into target/<triple>/<profile>, not into the
// folder a plain build uses, so the publisher must know before it builds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace releaser {

struct ConfiguredTarget {
  std::string value;   // the target as written: a triple, a quoted path, an array
  std::string source;  // where it is set, for the message
};

// The value of `build.target` in a TOML text, in any of its spellings
// ([build] target = ..., build.target = ..., build = { target = ... }).
// Only this key is looked for; the rest of the text is not checked.
std::optional<std::string> build_target_in_toml(std::string_view text);

// The build target that cargo would use, in cargo's own order of precedence:
// "--config" overrides (KEY=VALUE or a TOML file), CARGO_BUILD_TARGET, then
// .cargo/config.toml and .cargo/config from the working directory up to the
// root, then those of CARGO_HOME (~/.cargo by default).
std::optional<ConfiguredTarget> find_configured_target(const std::vector<std::string>& config_overrides);

}  // namespace releaser
