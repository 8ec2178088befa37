#pragma once
// The deployment settings as --help lists them, with their current values.

#include "deployment_settings.hpp"

#include <string>

namespace stormlark {

// The setting's current value as --help shows it (see ShownAs).
std::string shown_value(Setting setting);

// "Deployment settings (...):" and one entry per setting, each ending in a
// line end.
std::string deployment_settings_help();

}  // namespace stormlark
