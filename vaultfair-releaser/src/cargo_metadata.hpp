#pragma once
// The package name and version, as `cargo metadata` reports them.

#include "common/error.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <vector>

namespace releaser {

struct Package {
  std::string name;
  std::string version;
};
BOOST_DESCRIBE_STRUCT(Package, (), (name, version))

struct CargoMetadata {
  std::vector<Package> packages;
  // Where cargo builds (CARGO_TARGET_DIR, build.target-dir and the workspace
  // root already applied); absent from output that does not give it.
  std::optional<std::string> target_directory;
};
BOOST_DESCRIBE_STRUCT(CargoMetadata, (), (packages, target_directory))

// The package to publish and where cargo says it builds.
struct PackageMetadata {
  Package package;
  std::optional<std::string> target_directory;
};

// Parses the output of `cargo metadata --format-version 1`.
common::Result<CargoMetadata> parse_cargo_metadata(std::string_view text);

// Runs `cargo metadata --format-version 1 --no-deps` in the working directory
// and returns the first package it lists (the first workspace member).
common::Result<PackageMetadata> query_package();

}  // namespace releaser
