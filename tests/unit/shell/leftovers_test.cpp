// The start-up sweep: which names are the shell's own leftovers, when they
// are old enough to go, and the sweep over real folders.

#include "shell/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace orvane::leftovers;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Leftovers, EachKindIsJudgedByTheNamesItsWriterMakes) {
    // The tables of names are the writers' own (download_files_test,
    // updater_install_test); here, that each kind asks its writer.
    EXPECT_TRUE(is_own(Kind::PartialDownload, ".orvane-0123456789abcdef.part"));
    // Each name is tried against the other kind as well, so a check that accepted both writers'
    // names would fail here.
    EXPECT_FALSE(is_own(Kind::PartialDownload, "orvane-update-deb-AbC123"));
    EXPECT_TRUE(is_own(Kind::UpdateScratch, "orvane-update-deb-AbC123"));
    EXPECT_FALSE(is_own(Kind::UpdateScratch, ".orvane-0123456789abcdef.part"));
    // This kind also needs the program's file name, since the new image's name is built around it.
    EXPECT_TRUE(is_own(Kind::NewAppImage, ".Orvane.AppImage.update-Qw3rty", "Orvane.AppImage"));
    EXPECT_FALSE(is_own(Kind::NewAppImage, "orvane-current-app-backup-XyZ789", "Orvane.AppImage"));
}

TEST(Leftovers, OnlyWhatIsOlderThanADayGoes) {
    // A fixed time keeps the test off the real clock, and 1000 hours leaves room to subtract the
    // largest age.
    const auto now = std::chrono::system_clock::time_point{} + 1000h;
    struct Case {
        std::chrono::system_clock::duration age;
        bool goes;
    };
    // The limit is strict: exactly 24h stays and one second more goes. An age of -1h is a time
    // stamp in the future, which must count as young.
    const Case cases[] = {{0s, false}, {1h, false}, {24h, false}, {24h + 1s, true}, {72h, true}, {-1h, false}};
    for (const auto& c : cases)
        EXPECT_EQ(old_enough(now - c.age, now), c.goes)
            << std::chrono::duration_cast<std::chrono::seconds>(c.age).count();
}

TEST(Leftovers, PlacesAreTheDownloadFolderTheTemporaryLocationsAndTheProgramsFolder) {
    // One download folder, two temporary folders and one program folder make four places, in that
    // order. The program's path is split into its folder and its file name, and empty inputs add
    // no place.
    auto all = places("/home/u/Downloads", {"/tmp", "/home/u/.cache"}, "/home/u/Apps/Orvane.AppImage");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].dir, "/home/u/Downloads");
    EXPECT_EQ(all[0].kind, Kind::PartialDownload);
    EXPECT_EQ(all[1].dir, "/tmp");
    EXPECT_EQ(all[2].kind, Kind::UpdateScratch);
    EXPECT_EQ(all[3].dir, "/home/u/Apps");
    EXPECT_EQ(all[3].kind, Kind::NewAppImage);
    EXPECT_EQ(all[3].program, "Orvane.AppImage");
    EXPECT_EQ(places("", {}, "").size(), 0u);
}

TEST(Leftovers, TheSweepRemovesOldOwnEntriesOfTheRightKindOnly) {
    // The process id keeps runs side by side apart, and the removal clears what an earlier run
    // with the same id may have left.
    fs::path root = fs::temp_directory_path() / ("orvane-sweep-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "dl");
    fs::create_directories(root / "tmp");
    const auto now = std::chrono::system_clock::now();
    auto make = [&](const fs::path& path, bool directory, bool old) {
        if (directory) {
            fs::create_directories(path);
            std::ofstream(path / "package.deb") << "x";
        } else {
            std::ofstream(path) << "x";
        }
        // The time is set back last, because creating package.deb inside a directory would refresh
        // that directory's modification time. 48h is well past the one-day limit.
        if (old) {
            auto then = std::chrono::system_clock::to_time_t(now - 48h);
            struct timespec times[2] = {{then, 0}, {then, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return path;
    };
    auto old_partial = make(root / "dl" / ".orvane-0123456789abcdef.part", false, true);
    auto young_partial = make(root / "dl" / ".orvane-fedcba9876543210.part", false, false);
    auto partial_dir = make(root / "dl" / ".orvane-1111111111111111.part", true, true); // not a file of ours
    auto old_scratch = make(root / "tmp" / "orvane-update-deb-AbC123", true, true);
    auto scratch_file = make(root / "tmp" / "orvane-update-deb-ZzZ999", false, true); // not a directory of ours
    auto young_scratch = make(root / "tmp" / "orvane-current-app-backup-Young1", true, false);
    // A link with our name is never followed nor removed.
    fs::create_directory_symlink(root / "tmp" / "orvane-update-deb-AbC123", root / "tmp" / "orvane-update-deb-Link01");

    // The third folder does not exist; the sweep must pass over it and still return what it
    // removed from the others. The young entries were made after now was taken, so they are well
    // inside the limit.
    auto removed = sweep({{root / "dl", Kind::PartialDownload, {}},
                          {root / "tmp", Kind::UpdateScratch, {}},
                          {root / "missing", Kind::UpdateScratch, {}}},
                         now);
    // The order in which a folder lists its entries is not fixed, so the result is sorted to match
    // the expected list, where dl comes before tmp.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{old_partial, old_scratch}));
    EXPECT_FALSE(fs::exists(old_partial));
    EXPECT_FALSE(fs::exists(old_scratch));
    for (const auto& kept : {young_partial, partial_dir, scratch_file, young_scratch})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // is_symlink looks at the link itself. exists would follow it to the scratch directory, which
    // the sweep has just removed, and return false even with the link still there.
    EXPECT_TRUE(fs::is_symlink(root / "tmp" / "orvane-update-deb-Link01"));
    fs::remove_all(root);
}
