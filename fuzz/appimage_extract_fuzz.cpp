// Putting an AppImage update in place. The input is the downloaded package:
// a gzip-compressed tar archive is searched for its first *.AppImage entry,
// anything else replaces the file as it is. Whatever the archive holds, only
// the install target may change: nothing else appears anywhere, the backup
// directory goes, and a failure leaves the old file exactly as it was.

#include "fuzz_support.h"

#include "base/scratch_dir.h"
#include "services/updater/appimage_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace orvane;
using namespace orvane::updater;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOldContent = "the installed AppImage";
constexpr mode_t kOldMode = 0755;

// root/tmp is where the backup goes (TMPDIR); root/app holds the target.
// root goes with everything in it when the process ends.
struct Place {
    ScratchDir root;
    fs::path temp;
    fs::path target;
};

const Place& place() {
    static const Place p = [] {
        const char* scratch = std::getenv("ORVANE_FUZZ_SCRATCH");
        fs::path parent = scratch && *scratch ? fs::path(scratch) : fs::temp_directory_path();
        auto root = ScratchDir::create(parent, "appimage-extract-");
        FUZZ_CHECK(root.ok());
        const fs::path path = root->path();
        Place made{std::move(root).value(), path / "tmp", path / "app" / "Orvane.AppImage"};
        fs::create_directories(made.temp);
        fs::create_directories(made.target.parent_path());
        // Every location the updater may try stays inside root.
        ::setenv("TMPDIR", made.temp.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", made.temp.c_str(), 1);
        return made;
    }();
    return p;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void install_old(const fs::path& target) {
    ::unlink(target.c_str());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOldMode);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, kOldContent.data(), kOldContent.size()) == static_cast<ssize_t>(kOldContent.size()));
    FUZZ_CHECK(::close(fd) == 0);
    FUZZ_CHECK(::chmod(target.c_str(), kOldMode) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Place& p = place();
    install_old(p.target);

    std::span<const std::uint8_t> bytes(data, size);
    // The version check between the two is not the archive's business here.
    auto program = AppImageProgram::of(bytes);
    Status status =
        program ? replace_appimage(program->bytes(), program->own_mode(), p.target) : Status(program.take_error());

    // Exactly three things exist under root: the two directories and the target.
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(p.root.path())) {
        ++entries;
        FUZZ_CHECK(entry.path() == p.temp || entry.path() == p.target.parent_path() || entry.path() == p.target);
    }
    FUZZ_CHECK(entries == 3);
    struct stat st {};
    FUZZ_CHECK(::lstat(p.target.c_str(), &st) == 0 && S_ISREG(st.st_mode));

    if (!status.ok()) {
        FUZZ_CHECK(!status.error().message.empty());
        FUZZ_CHECK((st.st_mode & 07777) == kOldMode);
        FUZZ_CHECK(read_file(p.target) == kOldContent);
        return 0;
    }
    const bool gzip = size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 0x08;
    if (!gzip) {
        FUZZ_CHECK((st.st_mode & 07777) == kOldMode);
        FUZZ_CHECK(read_file(p.target) == fuzz::as_text(data, size));
    }
    return 0;
}
