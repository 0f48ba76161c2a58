#pragma once

// What the shell's own runs may leave behind when they end without their
// exit procedure (killed, a power cut): partial downloads in the download
// folder, update scratch directories in the temporary places, a half-written
// new AppImage beside the old one. A sweep at start removes those older than
// a day: a younger one may belong to a run still going on. Only names this
// program makes are touched, and only the user's own entries.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::leftovers {

inline constexpr std::chrono::hours kAge{24};

enum class Kind {
    PartialDownload, // a file: ".orvane-" + 16 hex digits + ".part" [+ ".wkdownload"]
    UpdateScratch,   // a directory: a package directory or an AppImage backup
    NewAppImage,     // a file: "." + the AppImage's name + ".update-" + 6 characters
};

// Whether an entry called `name` is one of ours of this kind. For
// NewAppImage, `program` is the install target's file name.
bool is_own(Kind kind, std::string_view name, std::string_view program = {});

// Whether an entry last changed at `changed` has been left long enough at
// `now` to go.
bool old_enough(std::chrono::system_clock::time_point changed, std::chrono::system_clock::time_point now);

struct Place {
    std::filesystem::path dir;
    Kind kind;
    std::string program; // for NewAppImage
};

// The download folder, each temporary location of an update and the install
// target's directory.
std::vector<Place> places(const std::filesystem::path& download_folder,
                          const std::vector<std::filesystem::path>& temp_locations,
                          const std::filesystem::path& install_target);

// Removes the leftovers found in the places; returns what it removed.
std::vector<std::filesystem::path> sweep(const std::vector<Place>& places, std::chrono::system_clock::time_point now);

} // namespace orvane::leftovers
