// The folders the window tests' main points HOME and the XDG folders to: one
// folder each, made empty in a temporary folder of the run.
#pragma once

namespace tolvanek::ui::testing {

struct PrivateFolder {
  const char* variable;
  const char* name;
};

inline constexpr PrivateFolder kPrivateFolders[] = {
    {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
    {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},
};

}  // namespace tolvanek::ui::testing
