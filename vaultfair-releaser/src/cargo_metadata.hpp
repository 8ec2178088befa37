#pragma once
// The package name and version, as `cargo metadata` reports them.

#include "common/error.hpp"

#include <boost/describe/class.hpp>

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
};
BOOST_DESCRIBE_STRUCT(CargoMetadata, (), (packages))

// Parses the output of `cargo metadata --format-version 1`.
common::Result<CargoMetadata> parse_cargo_metadata(std::string_view text);

// Runs `cargo metadata --format-version 1 --no-deps` in the working directory
// and returns the first package it lists (the first workspace member).
common::Result<Package> query_package();

}  // namespace releaser
