#pragma once

// The user's directories, worked out one way for the whole program.

#include <filesystem>

namespace orvane {

// The user's value of an environment variable (user_environment.h), or null
// when it is unset or empty: an empty value counts as unset everywhere in
// this program.
const char* env(const char* name);

} // namespace orvane

namespace orvane::xdg {

// $HOME, else the password database's entry; empty when neither is known.
std::filesystem::path home();

// $XDG_DATA_HOME when it is absolute, else <home>/.local/share; empty when
// no home is known.
std::filesystem::path data_home();

// $XDG_CACHE_HOME when it is absolute, else <home>/.cache; empty when no
// home is known.
std::filesystem::path cache_home();

} // namespace orvane::xdg
