/*
 * Names downloads and moves a finished one from its temporary name to its final name without
 * replacing a file that is already there. clean_file_name makes a suggested name fit for the
 * folder, and numbered_name derives alternatives when it is taken. place_file tries these with
 * three ways of moving, from one atomic call to a placeholder file, and if all fail keeps the data
 * under a name with the temporary file's random mark. The system calls go through a FileOps table,
 * whose entries return 0 or an errno value.
 */
#include "base/download_files.h"

#include "base/os_error.h"
#include "base/unique_fd.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::downloads {

namespace {

constexpr std::string_view kPartialPrefix = ".orvane-";
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::string_view kEngineSuffix = ".wkdownload";
constexpr std::size_t kPartialDigits = 16;

constexpr std::string_view kFallbackName = "download";
// Longer tails after the last dot are not treated as an extension worth
// keeping when a name is shortened.
constexpr std::size_t kLongestExtension = 32;
constexpr unsigned kMostAlternatives = 10000;

// Characters that must not reach a file name: controls, and the bidirectional
// formatting marks that make a name read as something it is not.
bool unwanted(gunichar c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The longest prefix of valid UTF-8 text that fits in max bytes.
std::string_view fit(std::string_view text, std::size_t max) {
    // The cut steps back while the first byte left out is a continuation byte, so no character is
    // split. With max 4, "abc€" has its cut inside the three-byte sign and becomes "abc".
    if (text.size() <= max)
        return text;
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// Splits at the last dot that is neither the first character nor followed by
// an overlong tail.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    // The tail keeps its dot, and the dot counts towards the limit: "a.tar.gz" gives "a.tar" and
    // ".gz". Stem and tail together always make up the whole name.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kLongestExtension)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string shorten(std::string_view stem, std::string_view tail) {
    // The stem gives way so that number and extension survive. Only a tail that fills the limit by
    // itself is cut, which also keeps the subtraction below from wrapping around.
    if (tail.size() >= kNameMax)
        return std::string(fit(std::string(stem) + std::string(tail), kNameMax));
    return std::string(fit(stem, kNameMax - tail.size())) + std::string(tail);
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string partial_name(std::uint64_t random) {
    char hex[kPartialDigits + 1];
    // Zero padding gives each value exactly 16 digits, the length is_own_partial_name insists on:
    // 255 becomes ".orvane-00000000000000ff.part".
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
    return std::string(kPartialPrefix) + hex + std::string(kPartialSuffix);
}

bool is_own_partial_name(std::string_view name) {
    // The engine's suffix may follow the whole partial name, so it comes off before the other
    // tests.
    if (name.ends_with(kEngineSuffix))
        name.remove_suffix(kEngineSuffix.size());
    if (!name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix))
        return false;
    name.remove_prefix(kPartialPrefix.size());
    name.remove_suffix(kPartialSuffix.size());
    // partial_name writes lower case.
    return name.size() == kPartialDigits && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string clean_file_name(std::string_view suggested) {
    // Both kinds of slash separate folders here, so "a\b/c.txt" gives "c.txt". A name that ends in
    // a slash leaves nothing and becomes the fallback name.
    auto slash = suggested.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);

    std::string text;
    const char* at = last.data();
    const char* end = last.data() + last.size();
    while (at < end) {
        if (*at == '\0') { // a control character, which GLib reports as invalid
            ++at;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(at, end - at);
        // GLib returns -1 for an invalid sequence and -2 for one cut short. Stepping on by a
        // single byte means a character that lost its last byte can give several underscores.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            text += '_'; // a byte that is not UTF-8
            ++at;
            continue;
        }
        const char* next = g_utf8_next_char(at);
        if (!unwanted(c))
            text.append(at, next);
        at = next;
    }

    // This runs after unwanted characters are gone, so none of them can shield a leading dot.
    // Leading dots go so that the file is not hidden and cannot be "." or ".."; at the end only
    // blanks are dropped.
    std::size_t first = 0;
    while (first < text.size() && (text[first] == '.' || blank(text[first])))
        ++first;
    std::size_t past = text.size();
    while (past > first && blank(text[past - 1]))
        --past;
    std::string_view name = std::string_view(text).substr(first, past - first);
    if (name.empty())
        return std::string(kFallbackName);
    auto [stem, extension] = split_extension(name);
    return shorten(stem, extension);
}

std::string numbered_name(std::string_view name, unsigned n) {
    // Number 0 is the name itself, returned without shortening. From 1 on the number goes before
    // the extension: "a.txt" becomes "a (1).txt".
    if (n == 0)
        return std::string(name);
    auto [stem, extension] = split_extension(name);
    return shorten(stem, " (" + std::to_string(n) + ")" + std::string(extension));
}

std::string download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (special && *special)
        return special;
    return std::string(g_get_home_dir()) + "/Downloads";
}

namespace {

int result(int rc) {
    return rc == 0 ? 0 : errno;
}

// The entries are matched by position, so their order must stay that of the members of FileOps.
// Both names are relative to the same folder descriptor, which keeps each move inside one folder.
const FileOps kSystemOps{
    [](int dirfd, const char* from, const char* to) {
        return result(renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE));
    },
    [](int dirfd, const char* from, const char* to) { return result(linkat(dirfd, from, dirfd, to, 0)); },
    [](int dirfd, const char* name) {
        // O_EXCL makes an existing name fail with EEXIST, even when it is a symbolic link, and
        // place_file takes that as the sign to try the next number.
        UniqueFd fd(openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        return fd ? 0 : errno;
    },
    [](int dirfd, const char* from, const char* to) { return result(renameat(dirfd, from, dirfd, to)); },
    [](int dirfd, const char* name) { return result(unlinkat(dirfd, name, 0)); },
};

enum class Way { NoReplaceRename, Link, Placeholder };
constexpr Way kWays[] = {Way::NoReplaceRename, Way::Link, Way::Placeholder};

std::string_view way_name(Way way) {
    switch (way) {
    case Way::NoReplaceRename: return "rename";
    case Way::Link: return "link";
    case Way::Placeholder: return "placeholder";
    }
    return "";
}

// One way of moving temp to candidate without replacing a file: 0, EEXIST
// when the name is taken, or the errno that rules the way out.
int try_way(Way way, const FileOps& ops, int dirfd, const std::string& temp, const std::string& candidate) {
    switch (way) {
    case Way::NoReplaceRename: return ops.rename_noreplace(dirfd, temp.c_str(), candidate.c_str());
    case Way::Link: {
        int error = ops.link(dirfd, temp.c_str(), candidate.c_str());
        // The link gave the same file a second name; removing the first completes the move. A
        // failed removal is not reported, since the download already has its new name.
        if (error == 0)
            ops.remove(dirfd, temp.c_str());
        return error;
    }
    case Way::Placeholder: {
        // The name is ours once the empty file is: only it is replaced.
        int error = ops.create_exclusive(dirfd, candidate.c_str());
        if (error != 0)
            return error;
        error = ops.rename_over(dirfd, temp.c_str(), candidate.c_str());
        // Takes the empty file away again, so that a failed move leaves no stray file under the
        // download's name.
        if (error != 0)
            ops.remove(dirfd, candidate.c_str());
        return error;
    }
    }
    return EINVAL;
}

bool exists(int dirfd, const std::string& name) {
    // Only ENOENT counts as free. With other errors the name is taken as used, because the caller
    // goes on to a rename that replaces. Links are not followed, so a dangling one counts as
    // existing.
    struct stat st {};
    return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

} // namespace

const FileOps& system_file_ops() {
    return kSystemOps;
}

std::string kept_name(std::string_view name, std::string_view temp) {
    // The random part of ".orvane-<hex>.part".
    std::string_view mark = temp;
    // The dash goes first: the search for a dot would otherwise stop at the one that opens the
    // name. "a.pdf" with ".orvane-00000000000000ff.part" gives "a (00000000000000ff).pdf".
    if (auto dash = mark.find('-'); dash != std::string_view::npos)
        mark.remove_prefix(dash + 1);
    if (auto dot = mark.find('.'); dot != std::string_view::npos)
        mark = mark.substr(0, dot);
    auto [stem, extension] = split_extension(name);
    return shorten(stem, " (" + std::string(mark) + ")" + std::string(extension));
}

Result<Placed> place_file(const std::string& dir, const std::string& temp, const std::string& name,
                          const FileOps& ops) {
    UniqueFd dirfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd)
        return make_error("cannot open " + dir + ": " + os_error_text(errno));
    struct stat st {};
    // A missing temporary file ends the work here with one error, before a placeholder is made or
    // names are tried.
    if (fstatat(dirfd.get(), temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return make_error("cannot move the download to " + dir + "/" + name + ": " + os_error_text(errno));

    std::string problem;
    for (Way way : kWays) {
        // Starting from EEXIST lets the loop begin. It goes on only while names are taken; another
        // error rules out this way, and the next starts again from the plain name. With "a.txt"
        // and "a (1).txt" taken, the third try yields "a (2).txt".
        int error = EEXIST;
        for (unsigned n = 0; n < kMostAlternatives && error == EEXIST; ++n) {
            std::string candidate = numbered_name(name, n);
            error = try_way(way, ops, dirfd.get(), temp, candidate);
            if (error == 0)
                return Placed{candidate};
        }
        if (!problem.empty())
            problem += "; ";
        problem +=
            std::string(way_name(way)) + ": " + (error == EEXIST ? "no free name for " + name : os_error_text(error));
    }

    // Kept whole, under a visible name when it can have one.
    std::string visible = kept_name(name, temp);
    // rename_over would replace a file, hence the test before it. From here on the result is still
    // a Placed and not an error, carrying the collected reasons of all three ways.
    if (!exists(dirfd.get(), visible) && ops.rename_over(dirfd.get(), temp.c_str(), visible.c_str()) == 0)
        return Placed{visible, false, problem};
    // The data stays where it was, under its temporary name, and the caller learns that name.
    return Placed{temp, false, problem};
}

} // namespace orvane::downloads
