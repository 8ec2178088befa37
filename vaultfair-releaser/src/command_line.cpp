#include "command_line.hpp"

#include "common/file_text.hpp"
#include "quoted_path.hpp"

namespace releaser {

common::Result<BuildOptions> scan_command_line(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (!common::is_valid_utf8(arg))
      return common::make_error("invalid command-line argument (not UTF-8 text): " +
                                quoted_path(arg));
  }
  BuildOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--release") {
      options.profile = "release";
      options.cargo_args.push_back(arg);
    } else if (arg == "--target") {
      if (i + 1 == args.size()) return common::make_error("--target requires an argument");
      options.target = args[++i];
      options.cargo_args.push_back(arg);
      options.cargo_args.push_back(*options.target);
    } else {
      options.cargo_args.push_back(arg);
    }
  }
  return options;
}

}  // namespace releaser
