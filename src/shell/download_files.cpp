#include "shell/download_files.h"

#include "base/os_error.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvane::downloads {

namespace {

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
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kLongestExtension)
        return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string shorten(std::string_view stem, std::string_view tail) {
    if (tail.size() >= kNameMax)
        return std::string(fit(std::string(stem) + std::string(tail), kNameMax));
    return std::string(fit(stem, kNameMax - tail.size())) + std::string(tail);
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string clean_file_name(std::string_view suggested) {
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

Result<std::string> place_file(const std::string& dir, const std::string& temp, const std::string& name) {
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return make_error("cannot open " + dir + ": " + os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{dirfd};
    for (unsigned n = 0; n < kMostAlternatives; ++n) {
        std::string candidate = numbered_name(name, n);
        if (renameat2(dirfd, temp.c_str(), dirfd, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without no-replace renames: a hard link fails
            // the same way on an existing name.
            if (linkat(dirfd, temp.c_str(), dirfd, candidate.c_str(), 0) == 0) {
                unlinkat(dirfd, temp.c_str(), 0);
                return candidate;
            }
            error = errno;
        }
        if (error != EEXIST)
            return make_error("cannot move the download to " + dir + "/" + candidate + ": " + os_error_text(error));
    }
    return make_error("no free name for " + name + " in " + dir);
}

} // namespace orvane::downloads
