// The scratch directory every temporary place is made with: private, named
// after its prefix, and gone with everything in it when dropped, unless it
// was released.

#include "base/scratch_dir.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::testing;
namespace fs = std::filesystem;

TEST(ScratchDir, PrivateNamedAndRemovedWithItsContents) {
    TempDir parent;
    fs::path kept;
    {
        auto made = ScratchDir::create(parent.path(), "orvane-x-");
        ASSERT_TRUE(made.ok()) << made.error().message;
        kept = made->path();
        EXPECT_EQ(kept.parent_path(), parent.path());
        EXPECT_EQ(kept.filename().string().rfind("orvane-x-", 0), 0u);
        EXPECT_EQ(kept.filename().string().size(), std::string("orvane-x-").size() + 6);
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        write_file(kept / "deep/er/file", "x");

        // A move hands the directory over; the moved-from one removes nothing.
        ScratchDir moved = std::move(made).value();
        EXPECT_EQ(moved.path(), kept);
        EXPECT_TRUE(fs::exists(kept / "deep/er/file"));
    }
    EXPECT_FALSE(fs::exists(kept));

    auto early = ScratchDir::create(parent.path(), "orvane-y-").value();
    fs::path early_path = early.path();
    early.remove();
    EXPECT_FALSE(fs::exists(early_path));
    EXPECT_TRUE(early.path().empty());
    early.remove(); // again: nothing happens

    fs::path released;
    {
        auto dir = ScratchDir::create(parent.path(), "orvane-z-").value();
        released = dir.release();
        EXPECT_TRUE(dir.path().empty());
    }
    EXPECT_TRUE(fs::is_directory(released));

    auto failed = ScratchDir::create(parent.path() / "absent", "orvane-");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().os_errno, ENOENT);
    EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
}
