/*
 * Checks the tray from the indicator library down to the pixels of its icons. The library tests
 * try lists of file names and look at which one is taken or what the error says. The icon
 * directory tests write images as PNG files in temporary places, read them back, and check naming,
 * permissions, clean-up and the restoring of deleted files, which needs the main loop to run. The
 * drawing test takes its boxes from the layout function and checks the drawn picture against them.
 * The menu test feeds ids to the event handler and looks at what the fake app was asked to do.
 */
#include "fake_app.h"
#include "shell/indicator.h"
#include "shell/tray.h"
#include "test_support.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace orvane;
using orvane::testing::FakeApp;
namespace fs = std::filesystem;

// The versioned names come before the unversioned ones, and the ayatana name comes first within
// each pair. The order matters because the first usable library wins.
TEST(TrayLibrary, NamesAreTriedInTheDocumentedOrder) {
    std::vector<std::string> names(indicator::kLibraryNames.begin(), indicator::kLibraryNames.end());
    EXPECT_EQ(names, (std::vector<std::string>{"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                               "libayatana-appindicator3.so", "libappindicator3.so"}));
}

// Needs both indicator libraries installed on the machine that runs it, since each of the two
// lists ends in a real one.
TEST(TrayLibrary, FirstUsableNameWins) {
    // A missing file and a library without the entry points are both passed over.
    std::array<const char*, 3> names = {"liborvane-no-such-indicator.so.1", "libc.so.6",
                                        "libayatana-appindicator3.so.1"};
    // The C library does load, so this only works if the entry points are looked up before a
    // candidate is accepted.
    auto lib = indicator::open_library(names);
    ASSERT_TRUE(lib.ok()) << lib.error().message;
    EXPECT_EQ(lib->file, "libayatana-appindicator3.so.1");
    EXPECT_NE(lib->new_with_path, nullptr);
    EXPECT_NE(lib->set_menu, nullptr);
    EXPECT_NE(lib->set_status, nullptr);

    std::array<const char*, 2> fallback = {"liborvane-no-such-indicator.so.1", "libappindicator3.so.1"};
    auto second = indicator::open_library(fallback);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->file, "libappindicator3.so.1");
}

// The error has to list every name with its own reason, so that a user can tell a library that is
// not installed from one that lacks a symbol.
TEST(TrayLibrary, NoUsableLibraryNamesEveryAttempt) {
    std::array<const char*, 2> names = {"liborvane-no-such-indicator.so.1", "libc.so.6"};
    auto lib = indicator::open_library(names);
    ASSERT_FALSE(lib.ok());
    const std::string& text = lib.error().message;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("no indicator library could be loaded: ", 0), 0u) << text;
    EXPECT_NE(text.find("liborvane-no-such-indicator.so.1"), std::string::npos) << text;
    EXPECT_NE(text.find("libc.so.6: missing symbol app_indicator_new_with_path"), std::string::npos) << text;
}

namespace {

// Makes a repeatable RGBA image whose neighbouring bytes differ, so swapped channels or shifted
// rows show up. The first pixel is 11, 48, 85 and then 255 for alpha.
std::vector<std::uint8_t> pattern(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255; // opaque, so PNG round trips keep the colour bytes exactly
    return px;
}

// Returns the pixels tightly packed, as the tests supply them. On a file that cannot be loaded it
// reports a test failure, returns an empty vector and leaves w and h as they were.
std::vector<std::uint8_t> read_rgba(const fs::path& file, int& w, int& h) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    EXPECT_NE(pixbuf, nullptr) << (error ? error->message : "");
    if (!pixbuf)
        return {};
    w = gdk_pixbuf_get_width(pixbuf);
    h = gdk_pixbuf_get_height(pixbuf);
    // A row in the pixbuf may be longer than w * 4 bytes, so rows are copied one by one and the
    // padding is left out.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < h; ++y)
        out.insert(out.end(), data + y * stride, data + y * stride + w * 4);
    g_object_unref(pixbuf);
    return out;
}

// Whether the file is back within a while; the main loop brings the
// directory's change and the restore.
bool written_again(const fs::path& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The iteration does not block, so the deadline is checked regularly even if no event ever
    // comes. The 10 ms sleep keeps the idle loop from using a whole processor.
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10000);
    }
    return fs::exists(file);
}

} // namespace

// Follows a directory from creation to removal, including what is still allowed afterwards.
TEST(TrayIconDirectory, PrivateDirectoryNewNamePerWriteRemovedWhole) {
    auto made = indicator::IconDirectory::create();
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& dir = *made;
    fs::path path = dir->path();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the directory, whatever the permissions of its
    // parent.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(path.parent_path(), indicator::default_icon_parent());
    // The process id in the name is what lets a later start recognise directories left by
    // processes that have ended.
    EXPECT_EQ(path.filename().string().rfind("orvane-tray-" + std::to_string(getpid()) + "-", 0), 0u) << path;

    auto px = pattern(32, 32);
    config::Image image{32, 32, px};
    auto first = dir->write("main", image);
    auto second = dir->write("main", image);
    ASSERT_TRUE(first.ok() && second.ok());
    // The same stem and the same pixels still give a new file name, so a changed icon never reuses
    // a path that was handed out before.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), path);
    EXPECT_EQ(first->extension(), ".png");
    int w = 0, h = 0;
    EXPECT_EQ(read_rgba(*second, w, h), px);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);

    dir->remove();
    EXPECT_FALSE(fs::exists(path));
    // Writing after the removal must fail and not bring the directory back.
    EXPECT_FALSE(dir->write("main", image).ok());
    dir->remove(); // again: nothing left to do
}

TEST(TrayIconDirectory, LivesInTheRuntimeDirectoryElseTheCache) {
    fs::path base = fs::temp_directory_path() / ("orvane-tray-parent-" + std::to_string(getpid()));
    // Only the runtime directory is made here. The cache directory does not exist yet, so create
    // has to make it when it falls back to it.
    fs::create_directories(base / "runtime");
    struct Case {
        const char* runtime;
        fs::path parent;
    } cases[] = {
        {"runtime", base / "runtime"},
        {nullptr, base / "cache"},
        {"missing", base / "cache"}, // a runtime directory that does not exist is not used
    };
    for (const auto& c : cases) {
        std::string runtime = c.runtime ? (base / c.runtime).string() : "";
        orvane::testing::ScopedEnv env_runtime("XDG_RUNTIME_DIR", c.runtime ? runtime.c_str() : nullptr);
        orvane::testing::ScopedEnv env_cache("XDG_CACHE_HOME", (base / "cache").c_str());
        EXPECT_EQ(indicator::default_icon_parent(), c.parent) << (c.runtime ? c.runtime : "-");
        auto made = indicator::IconDirectory::create();
        ASSERT_TRUE(made.ok()) << made.error().message;
        EXPECT_EQ((*made)->path().parent_path(), c.parent);
    }
    fs::remove_all(base);
}

// Deletes the file, then the directory, then the file again, and expects the same path with the
// same pixels each time. Paths already handed out therefore stay usable.
TEST(TrayIconDirectory, IconsRemovedBehindOurBackAreWrittenAgain) {
    fs::path base = fs::temp_directory_path() / ("orvane-tray-restore-" + std::to_string(getpid()));
    auto made = indicator::IconDirectory::create(base);
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& dir = *made;
    auto px = pattern(32, 32);
    auto file = dir->write("orvane-tray", config::Image{32, 32, px});
    ASSERT_TRUE(file.ok());
    auto back_again = [&] { return written_again(*file); };
    // One file, then the whole directory (a cleaner of old files).
    fs::remove(*file);
    ASSERT_TRUE(back_again());
    int w = 0, h = 0;
    EXPECT_EQ(read_rgba(*file, w, h), px);
    // Takes the watched directory away too, so both the directory and its watch have to be set up
    // again.
    fs::remove_all(dir->path());
    ASSERT_TRUE(back_again());
    EXPECT_EQ(read_rgba(*file, w, h), px);
    struct stat st {};
    ASSERT_EQ(stat(dir->path().c_str(), &st), 0);
    // The directory made anew must be as private as the first one.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // And again, on the watch of the directory made anew.
    fs::remove(*file);
    ASSERT_TRUE(back_again());

    // Removed by us at exit: nothing comes back.
    fs::path path = dir->path();
    dir->remove();
    // Gives pending change events a chance to be handled. A removal by the object itself must not
    // be mistaken for one from outside.
    for (int i = 0; i < 50; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(fs::exists(path));
    fs::remove_all(base);
}

// An icon that changes all day leaves no trail of files: what no icon shows
// any more is removed and stays removed.
TEST(TrayIconDirectory, DiscardedFilesAreNotWrittenAgain) {
    fs::path base = fs::temp_directory_path() / ("orvane-tray-discard-" + std::to_string(getpid()));
    auto made = indicator::IconDirectory::create(base);
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& dir = *made;
    auto px = pattern(4, 4);
    auto old = dir->write("orvane-tray", config::Image{4, 4, px});
    auto kept = dir->write("orvane-tray", config::Image{4, 4, px});
    ASSERT_TRUE(old.ok() && kept.ok());
    // Deletes the file and also drops it from what is restored. Otherwise the change event would
    // bring it straight back.
    dir->discard(*old);
    EXPECT_FALSE(fs::exists(*old));
    // A cleaner then takes the other one: only that one comes back.
    fs::remove(*kept);
    // Waiting for this file also proves that the restore has run, so the old file's absence
    // afterwards means something.
    EXPECT_TRUE(written_again(*kept));
    EXPECT_FALSE(fs::exists(*old));
    dir->remove();
    fs::remove_all(base);
}

// Covers the smallest valid image and the sizes that must be refused before anything is written.
TEST(TrayIconDirectory, TransparentPixelAndBadImages) {
    auto dir = indicator::IconDirectory::create();
    ASSERT_TRUE(dir.ok());
    std::array<std::uint8_t, 4> clear{};
    auto file = (*dir)->write("orvane-tray", config::Image{1, 1, clear});
    ASSERT_TRUE(file.ok()) << file.error().message;
    int w = 0, h = 0;
    // All four bytes must come back as zero, so the alpha channel has to survive the trip through
    // the file.
    EXPECT_EQ(read_rgba(*file, w, h), std::vector<std::uint8_t>(4, 0));

    auto px = pattern(2, 2);
    // A 2 by 2 image needs 16 bytes, so 15 and 17 are both wrong. The case of -2 by -2 also
    // multiplies to 16, so the signs need a check of their own. For 2 by 1 the right length would
    // be 8.
    struct Case {
        int w, h;
        size_t bytes;
    } bad[] = {{0, 0, 0}, {2, 2, 15}, {2, 2, 17}, {-2, -2, 16}, {2, 1, 16}};
    for (const auto& c : bad) {
        auto r = (*dir)->write("x", config::Image{c.w, c.h, std::span<const std::uint8_t>(px.data(), c.bytes)});
        ASSERT_FALSE(r.ok()) << c.w << "x" << c.h;
        EXPECT_EQ(r.error().message.rfind("invalid icon image: ", 0), 0u);
    }
    fs::path path = (*dir)->path();
    dir->reset(); // the destructor removes it too
    EXPECT_FALSE(fs::exists(path));
}

// Each byte outside the permitted set becomes one underscore, so "/../" turns into four and a path
// cannot leave the directory. The accented letters take two bytes each in UTF-8, which gives two
// underscores apiece. An empty id falls back to "icon".
TEST(TrayIconDirectory, StemsKeepOnlyIconNameCharacters) {
    struct Case {
        const char* id;
        const char* stem;
    } cases[] = {{"main", "main"},     {"orvane-tray", "orvane-tray"},
                 {"a/../b", "a____b"}, {"x y.png", "x_y_png"},
                 {"", "icon"},         {"Ünï", "__n__"}};
    for (const auto& c : cases)
        EXPECT_EQ(indicator::icon_stem(c.id), c.stem) << c.id;
}

// Ids are compared byte for byte: another case or a stray space means that nothing happens. An
// empty exit value says that no exit was requested, which differs from an exit with status 0.
TEST(TrayMenuEvents, ExactIdsOnly) {
    struct Case {
        const char* id;
        int shows;
        std::optional<int> exit;
    } cases[] = {
        {"show", 1, std::nullopt},  {"quit", 0, 0},
        {"Show", 0, std::nullopt},  {"SHOW", 0, std::nullopt},
        {"show ", 0, std::nullopt}, {" quit", 0, std::nullopt},
        {"Quit", 0, std::nullopt},  {"quit ", 0, std::nullopt},
        {"", 0, std::nullopt},      {"orvane-tray", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeApp app;
        tray::handle_menu_event(app, c.id);
        EXPECT_EQ(app.shows(), c.shows) << "'" << c.id << "'";
        EXPECT_EQ(app.exit_code(), c.exit) << "'" << c.id << "'";
        EXPECT_EQ(app.restarts(), 0);
    }
}

// Creating a directory also clears the parent of older ones. Only a real directory whose name
// carries the id of an ended process may go; the other entries each break one of these conditions.
TEST(TrayIconDirectory, LeftoversOfEndedProcessesAreSweptOthersKept) {
    fs::path base = fs::temp_directory_path() / ("orvane-tray-sweep-" + std::to_string(getpid()));
    fs::create_directories(base);
    // A process id that surely is not running: a child that has been reaped.
    pid_t ended = fork();
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // flush its copied output buffers.
    if (ended == 0)
        _exit(0);
    // Until it is reaped, an ended child keeps its process id, and a check for the process would
    // still find it.
    waitpid(ended, nullptr, 0);
    // The parent is a process that is running and is not this one, so its directory stands for
    // that of another live instance.
    pid_t alive = getppid();

    auto stale = base / ("orvane-tray-" + std::to_string(ended) + "-AbC123");
    auto running = base / ("orvane-tray-" + std::to_string(alive) + "-AbC123");
    // The x before the digits means that the part after the prefix is not a process id.
    auto unrelated = base / ("orvane-tray-x" + std::to_string(ended) + "-AbC123");
    auto not_a_dir = base / ("orvane-tray-" + std::to_string(ended) + "-file");
    fs::create_directories(stale);
    std::ofstream(stale / "main-0.png") << "x";
    fs::create_directories(running);
    fs::create_directories(unrelated);
    std::ofstream(not_a_dir) << "x";

    auto made = indicator::IconDirectory::create(base);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ((*made)->path().parent_path(), base);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(not_a_dir));
    EXPECT_TRUE(fs::exists((*made)->path()));
    // Destroys the directory object before its parent is deleted, so it cleans up while its own
    // path is still there.
    made->reset();
    fs::remove_all(base);
}

namespace {

struct Rgba {
    int r, g, b, a;
};

// Pixels lie row by row, four bytes each, with no padding: in a 32-pixel-wide picture, (2, 1)
// starts at byte 136. Nothing is checked here, so the coordinates must lie inside the picture.
Rgba at(const tray::Picture& picture, int x, int y) {
    const std::uint8_t* p = &picture.rgba[static_cast<size_t>((y * picture.width + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
}

// An exact match, so it suits only points well inside a mark, where no edge smoothing has mixed in
// another colour.
bool is_red(Rgba c) {
    return c.a == 255 && c.r == 0xE0 && c.g == 0x1B && c.b == 0x24;
}

// Accepts near-white as well, because smoothed strokes of the digits need not reach full white.
bool is_white(Rgba c) {
    return c.a == 255 && c.r > 0xF0 && c.g > 0xF0 && c.b > 0xF0;
}

bool same(Rgba a, Rgba b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// The right and bottom edges are exclusive: a box at x 20 with width 12 covers columns 20 to 31.
bool in_box(const tray::Box& box, int x, int y) {
    return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

} // namespace

// Draws each state on both marks and splits the picture by the layout's boxes: outside them every
// pixel must be unchanged, inside them the expected colours must appear.
TEST(TrayIconDrawing, MarksGoOnTheBrandMarkAndNothingElseChanges) {
    // An opaque mark and a transparent one: the marks cover both alike.
    for (std::uint8_t alpha : {std::uint8_t(255), std::uint8_t(0)}) {
        std::vector<std::uint8_t> px(32 * 32 * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            // This blue is neither red nor white by the helpers above, so a pixel of the bare mark
            // cannot be counted as part of a badge.
            px[i] = alpha ? 0x30 : 0;
            px[i + 1] = alpha ? 0x60 : 0;
            px[i + 2] = alpha ? 0xD0 : 0;
            px[i + 3] = alpha;
        }
        config::Image mark{32, 32, px};
        tray::Picture plain{32, 32, px};
        // A default state has no marks, so the picture must equal the input byte for byte.
        EXPECT_EQ(tray::draw_icon(mark, {}).rgba, px);

        const tray::TrayIconState states[] = {{web::Badge::of(5), false},
                                              {web::Badge::of(100), false},
                                              {web::Badge::flag(), false},
                                              {web::Badge::none(), true},
                                              {web::Badge::of(42), true}};
        for (const auto& state : states) {
            auto picture = tray::draw_icon(mark, state);
            ASSERT_EQ(picture.width, 32);
            // Stops the test here if the size is wrong, since the pixel helper below indexes
            // without a check.
            ASSERT_EQ(picture.rgba.size(), px.size());
            auto layout = tray::tray_icon_layout(state, 32);
            int white = 0;
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    bool covered = (layout.badge && in_box(*layout.badge, x, y)) ||
                                   (layout.capture && in_box(*layout.capture, x, y));
                    if (!covered) {
                        EXPECT_TRUE(same(at(picture, x, y), at(plain, x, y))) << x << "," << y;
                    }
                    // Only white inside the badge box counts towards the number.
                    if (layout.badge && in_box(*layout.badge, x, y) && is_white(at(picture, x, y)))
                        ++white;
                }
            }
            // Red inside the ring at the badge's left end and at the capture
            // dot's middle; the number in white.
            if (layout.badge) {
                const auto& b = *layout.badge;
                // For a badge box of 16, 0, 16, 16 this looks at pixel (18, 8): two columns in
                // from the left and halfway down, beside the text.
                EXPECT_TRUE(is_red(at(picture, b.x + 2, b.y + b.height / 2))) << layout.text;
                if (!layout.text.empty()) {
                    // More white pixels than the badge is high, so a few stray ones cannot pass
                    // for digits. A plain dot has no text and is left out.
                    EXPECT_GT(white, b.height) << layout.text;
                }
            }
            if (layout.capture) {
                const auto& c = *layout.capture;
                // With the dot's box at 22, 22 and 10 pixels wide and high, the middle is pixel
                // (27, 27).
                EXPECT_TRUE(is_red(at(picture, c.x + c.width / 2, c.y + c.height / 2)));
            }
        }
    }
}
