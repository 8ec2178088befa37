#include "cargo_metadata.hpp"

#include "child_process.hpp"
#include "common/json_record.hpp"

namespace releaser {

common::Result<CargoMetadata> parse_cargo_metadata(std::string_view text) {
  return common::read_json_record<CargoMetadata>(text);
}

common::Result<PackageMetadata> query_package() {
  auto run = run_captured("cargo", {"metadata", "--format-version", "1", "--no-deps"});
  if (!run) return run.error();
  // cargo's own complaint stays unshown: the status alone decides.
  if (!exited_successfully(run->wait_status)) return common::make_error("cargo metadata failed");
  auto metadata = parse_cargo_metadata(run->out);
  if (!metadata) return metadata.error();
  if (metadata->packages.empty())
    return common::make_error("cargo metadata listed no packages: nothing to publish");
  return PackageMetadata{std::move(metadata->packages.front()), std::move(metadata->target_directory)};
}

}  // namespace releaser
