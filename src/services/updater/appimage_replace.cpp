#include "services/updater/appimage_replace.h"

#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/os_error.h"
#include "base/os_random.h"
#include "base/process_io.h"
#include "base/scratch_dir.h"
#include "base/unique_fd.h"
#include "services/updater/install.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::updater {

namespace {

constexpr std::string_view kLogTarget = "orvane_updater";

Error archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return make_error(text ? text : "failed to read the archive");
}

bool has_appimage_extension(const char* path) {
    // The last path component's extension, as a path library reads it.
    std::string_view name = path ? path : "";
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "AppImage";
}

bool is_gzip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08;
}

// The first regular-file entry named *.AppImage of a gzip-compressed tar
// archive, with its permission bits; nothing when there is no such entry.
using ArchivedProgram = std::optional<std::pair<std::vector<std::uint8_t>, mode_t>>;
Result<ArchivedProgram> extract_appimage(std::span<const std::uint8_t> bytes) {
    CPtr<archive, archive_read_free> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return archive_error(a.get());
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF)
            return ArchivedProgram();
        if (rc < ARCHIVE_WARN)
            return archive_error(a.get());
        if (archive_entry_filetype(entry) != AE_IFREG || !has_appimage_extension(archive_entry_pathname(entry)))
            continue;
        std::vector<std::uint8_t> out;
        while (true) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int r = archive_read_data_block(a.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                return ArchivedProgram(std::make_pair(std::move(out), archive_entry_perm(entry)));
            if (r < ARCHIVE_WARN)
                return archive_error(a.get());
            // A sparse entry's holes read as zeros.
            const auto at = static_cast<size_t>(offset);
            if (out.size() < at + size)
                out.resize(at + size);
            std::copy_n(static_cast<const std::uint8_t*>(block), size, out.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
}

// The new program's permissions: its own (an archive entry's) or else the old
// one's, with every execute bit of the old one, so that whoever could run it
// still can; never set-user-id, set-group-id or sticky.
mode_t installed_mode(mode_t old_mode, std::optional<mode_t> own_mode) {
    return (own_mode.value_or(old_mode) & 0777) | (old_mode & 0111);
}

// A new, empty file beside `target` in the same directory, so that it can be
// renamed over it. Created exclusively and never through a symbolic link.
Result<std::pair<fs::path, UniqueFd>> create_beside(const fs::path& target) {
    constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int last = EEXIST;
    for (int attempt = 0; attempt < 16 && last == EEXIST; ++attempt) {
        std::string name = new_appimage_prefix(target.filename().string());
        std::uint64_t r = os_random_u64_or_abort();
        for (int i = 0; i < 6; ++i, r /= kChars.size())
            name += kChars[r % kChars.size()];
        fs::path path = dir / name;
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (fd)
            return std::make_pair(path, std::move(fd));
        last = errno;
    }
    return os_error(last);
}

// The directory's entries on disk, so that a rename in it survives a crash.
void sync_directory(const fs::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

} // namespace

Result<AppImageProgram> AppImageProgram::of(std::span<const std::uint8_t> update) {
    AppImageProgram program;
    program.update_ = update;
    if (!is_gzip(update))
        return program;
    ORVANE_DEBUG(kLogTarget, "extracting AppImage");
    auto found = ORVANE_TRY(extract_appimage(update));
    if (!found)
        return make_error("binary for the current target not found in the archive");
    program.unpacked_ = std::move(found->first);
    program.own_mode_ = found->second;
    return program;
}

Status replace_appimage(std::span<const std::uint8_t> program, std::optional<mode_t> own_mode, const fs::path& target,
                        const StepHook& at_step) {
    auto step = [&](std::string_view name) {
        if (at_step)
            at_step(name);
    };
    struct stat target_stat {};
    if (::stat(target.c_str(), &target_stat) != 0)
        return failed_at(InstallStep::Target, os_error(errno));

    // The backup goes to the first temporary location on the target's file
    // system; a location that cannot take a directory is passed over.
    std::optional<ScratchDir> dir;
    for (const auto& location : temp_locations(target)) {
        auto made = ScratchDir::create(location, kBackupDirPrefix);
        if (!made)
            continue;
        struct stat dir_stat {};
        if (::stat(made->path().c_str(), &dir_stat) == 0 && dir_stat.st_dev == target_stat.st_dev) {
            dir.emplace(std::move(made).value());
            break;
        }
    }
    if (!dir)
        return failed_at(InstallStep::Scratch,
                         make_error("temp directory is not on the same mount point as the AppImage"));
    if (::chmod(dir->path().c_str(), 0700) != 0)
        return failed_at(InstallStep::Scratch, os_error(errno));

    // The old program never leaves the install path: the backup is a second
    // name for it (a copy where a link is refused), and the new program
    // takes the path in one rename. A crash at any moment leaves the old or
    // the new program there, never neither.
    step("backup");
    const fs::path backup = dir->path() / "current_app.AppImage";
    if (::link(target.c_str(), backup.c_str()) != 0) {
        std::error_code ec;
        fs::copy_file(target, backup, ec);
        if (ec)
            return failed_at(InstallStep::Backup, os_error(ec));
    }

    step("write");
    auto beside = create_beside(target);
    if (!beside)
        return failed_at(InstallStep::Write, beside.take_error());
    auto [temp, fd] = std::move(beside).value();
    auto drop_new = [&, temp = temp](InstallStep failed, Error error) -> Status {
        ::unlink(temp.c_str());
        return failed_at(failed, std::move(error));
    };
    InstallStep at = InstallStep::Write;
    ORVANE_DEBUG(kLogTarget, "rewriting AppImage");
    Status written = write_all(fd.get(), program);
    if (written && ::fchmod(fd.get(), installed_mode(target_stat.st_mode, own_mode)) != 0)
        written = os_error(errno);
    step("sync");
    if (written) {
        at = InstallStep::Sync;
        if (::fsync(fd.get()) != 0)
            written = os_error(errno);
    }
    if (auto closed = fd.close(); !closed && written)
        written = closed.take_error();
    if (!written)
        return drop_new(at, written.take_error());

    step("rename");
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return drop_new(InstallStep::Rename, os_error(errno));
    sync_directory(target.parent_path());
    step("done");
    return {};
}

} // namespace orvane::updater
