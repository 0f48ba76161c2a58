/*
 * Decides by name, owner, file type and age which directory entries are abandoned leftovers, and
 * deletes them. places() turns the configured folders into a list that pairs each directory with
 * the kind of leftover expected there, and sweep() walks that list. An entry must pass is_own()
 * for its place's kind before the file system is asked about it, and any failed check leaves it
 * alone. Nothing is kept between calls, and the caller supplies the current time.
 */
#include "shell/leftovers.h"

#include "base/download_files.h"
#include "services/updater/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace orvane::leftovers {

namespace {

namespace fs = std::filesystem;

// Upper-case digits fail, and so does any length other than `count`.
bool hex_digits(std::string_view text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The six characters mkdtemp and our own temporary names put in.
bool random_part(std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// Strips the optional engine suffix first, so ".orvane-0123456789abcdef.part.wkdownload" and the
// same name without ".wkdownload" both come down to the 16 digits.
bool partial_download(std::string_view name) {
    constexpr std::string_view kEngineSuffix = ".wkdownload";
    if (name.ends_with(kEngineSuffix))
        name.remove_suffix(kEngineSuffix.size());
    if (!name.starts_with(downloads::kPartialPrefix) || !name.ends_with(downloads::kPartialSuffix))
        return false;
    name.remove_prefix(downloads::kPartialPrefix.size());
    name.remove_suffix(downloads::kPartialSuffix.size());
    return hex_digits(name, 16);
}

bool update_scratch(std::string_view name) {
    if (name.starts_with(updater::kBackupDirPrefix))
        return random_part(name.substr(updater::kBackupDirPrefix.size()));
    if (!name.starts_with(updater::kPackageDirPrefix))
        return false;
    // The package kind's extension, a dash, the random part.
    std::string_view rest = name.substr(updater::kPackageDirPrefix.size());
    // Splits at the first dash: "abc-x1Y2z3" gives "abc" and "x1Y2z3". A second dash would land in
    // the random part, which refuses it.
    auto dash = rest.find('-');
    // An empty extension has to be refused here, because all_of over no characters is true.
    if (dash == std::string_view::npos || dash == 0)
        return false;
    std::string_view extension = rest.substr(0, dash);
    bool letters = std::all_of(extension.begin(), extension.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return letters && random_part(rest.substr(dash + 1));
}

// For the program "App", ".App.update-a1B2c3" matches. An empty program is refused, or the name
// would no longer be tied to the install target.
bool new_appimage(std::string_view name, std::string_view program) {
    if (program.empty() || !name.starts_with(".") || name.size() <= 1)
        return false;
    name.remove_prefix(1);
    if (!name.starts_with(program))
        return false;
    name.remove_prefix(program.size());
    if (!name.starts_with(updater::kNewAppImageMark))
        return false;
    return random_part(name.substr(updater::kNewAppImageMark.size()));
}

} // namespace

bool is_own(Kind kind, std::string_view name, std::string_view program) {
    switch (kind) {
    case Kind::PartialDownload: return partial_download(name);
    case Kind::UpdateScratch: return update_scratch(name);
    case Kind::NewAppImage: return new_appimage(name, program);
    }
    return false;
}

// An entry exactly kAge old stays, as does one dated in the future, whose age is negative.
bool old_enough(std::chrono::system_clock::time_point changed, std::chrono::system_clock::time_point now) {
    return now - changed > kAge;
}

std::vector<Place> places(const fs::path& download_folder, const std::vector<fs::path>& temp_locations,
                          const fs::path& install_target) {
    std::vector<Place> out;
    if (!download_folder.empty())
        out.push_back({download_folder, Kind::PartialDownload, {}});
    for (const auto& location : temp_locations)
        out.push_back({location, Kind::UpdateScratch, {}});
    if (!install_target.empty()) {
        // A bare file name has no parent path, so the current directory is searched.
        fs::path dir = install_target.parent_path().empty() ? fs::path(".") : install_target.parent_path();
        out.push_back({dir, Kind::NewAppImage, install_target.filename().string()});
    }
    return out;
}

std::vector<fs::path> sweep(const std::vector<Place>& places, std::chrono::system_clock::time_point now) {
    std::vector<fs::path> removed;
    for (const auto& place : places) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(place.dir, error)) {
            std::string name = entry.path().filename().string();
            if (!is_own(place.kind, name, place.program))
                continue;
            // Never through a link, never someone else's.
            struct stat st {};
            if (lstat(entry.path().c_str(), &st) != 0 || st.st_uid != geteuid())
                continue;
            bool directory = S_ISDIR(st.st_mode);
            // Scratch must be a directory, the other kinds a regular file. lstat reports a link as
            // neither, so links drop out here.
            if (directory != (place.kind == Kind::UpdateScratch) || (!directory && !S_ISREG(st.st_mode)))
                continue;
            auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
            if (!old_enough(changed, now))
                continue;
            std::error_code ignored;
            // On failure remove_all returns the largest uintmax_t, which is also above 0, so the
            // error code is needed too. A count of 0 means the entry had already gone.
            if (fs::remove_all(entry.path(), ignored) > 0 && !ignored)
                removed.push_back(entry.path());
        }
    }
    return removed;
}

} // namespace orvane::leftovers
