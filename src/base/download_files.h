#pragma once

// Files that pages download: the name a site suggests made safe to use as
// one file name, and moving a finished download into place without ever
// replacing an existing file. Plain logic over POSIX calls; the web engine
// glue is shell/downloads.

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::downloads {

inline constexpr std::size_t kNameMax = 255; // bytes, as file systems count

// A download in progress is written to a hidden file of its own in the
// folder: ".orvane-", 16 hex digits of `random` and ".part" (and the
// engine's own ".wkdownload" after it, while it writes).
std::string partial_name(std::uint64_t random);
// Whether a file called `name` is such a file, the engine's ".wkdownload"
// beside it included: what the start-up sweep may remove.
bool is_own_partial_name(std::string_view name);

// One file name from a suggested one: no directory parts, no leading dots
// or blanks, no control characters, valid UTF-8, at most kNameMax bytes
// (the extension kept), and "download" when nothing is left.
std::string clean_file_name(std::string_view suggested);

// The n-th alternative of a clean name: n == 0 is the name itself, then
// "name (1).ext", "name (2).ext" ... still within kNameMax bytes.
std::string numbered_name(std::string_view name, unsigned n);

// The folder downloads go to: the user's download directory, or
// ~/Downloads when none is set.
std::string download_folder();

// The calls that give a finished download its name, each answering 0 or an
// errno; tests stand in for file systems that refuse some of them.
struct FileOps {
    int (*rename_noreplace)(int dirfd, const char* from, const char* to);
    int (*link)(int dirfd, const char* from, const char* to);
    // Creates an empty file that did not exist (EEXIST when it did).
    int (*create_exclusive)(int dirfd, const char* name);
    // Renames, replacing what is there.
    int (*rename_over)(int dirfd, const char* from, const char* to);
    int (*remove)(int dirfd, const char* name);
};
const FileOps& system_file_ops();

struct Placed {
    std::string name; // the file's name in the folder now
    // False when no way to give it a numbered alternative of its name
    // worked: it was kept under kept_name() or, failing that, as it was.
    bool as_named = true;
    std::string problem; // why, when not as_named
};

// Moves the finished file `temp` (a name inside the folder `dir`) to the
// first free numbered alternative of `name` there, never replacing a file.
// The ways, in order: a rename that refuses to replace; where the file system
// has none (VirtualBox shared folders, sshfs, FUSE), a hard link; where that
// is refused too, an empty placeholder made exclusively and renamed over.
// A finished download is never deleted: when every way fails it is kept.
// Fails only when there is no file to place.
Result<Placed> place_file(const std::string& dir, const std::string& temp, const std::string& name,
                          const FileOps& ops = system_file_ops());

// The visible name a download is kept under when it cannot have its own:
// the name with the temporary file's random part, "report (1f2e3d).pdf".
std::string kept_name(std::string_view name, std::string_view temp);

} // namespace orvane::downloads
