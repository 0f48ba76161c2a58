#include "shell/leftovers.h"

#include "base/download_files.h"
#include "services/updater/install.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orvane::leftovers {

namespace fs = std::filesystem;

bool is_own(Kind kind, std::string_view name, std::string_view program) {
    switch (kind) {
    case Kind::PartialDownload: return downloads::is_own_partial_name(name);
    case Kind::UpdateScratch: return updater::is_own_scratch_name(name);
    case Kind::NewAppImage: return updater::is_own_new_appimage_name(name, program);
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
