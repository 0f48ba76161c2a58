/*
 * Finds the operating system's version by asking three sources in turn: the lsb_release output,
 * os-release and the distributions' release files. Each from_ reader returns none to pass the
 * search on, and the first value returned ends it, whatever its kind. Text is classified by
 * parse_version or from_release_text into numbers, a rolling release or custom text, and
 * version_text turns the result back into one line. Files are looked up below the root given in
 * VersionSources, so detection can run on another directory tree.
 */
#include "services/os/os_version.h"

#include "base/glib_ptr.h"
#include "base/process_io.h"
#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace orvane::os {

namespace {

std::string trim(std::string_view line) {
    return std::string(text::trim(line, text::kWhitespace));
}

using text::lower;

// One to three dot-separated decimal numbers, nothing else.
std::optional<OsVersion> numeric(std::string_view text) {
    std::array<std::uint64_t, 3> parts{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        std::string_view part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (part.empty() || part.size() > 18 || count == 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // Leading zeros are lost here: "22.04" becomes 22 and 4, and the third part stays 0.
        parts[count++] = std::stoull(std::string(part));
        if (end == std::string_view::npos)
            break;
        // After a trailing dot, start equals the text's length. substr allows that and gives an
        // empty part, which is rejected in the next round.
        start = end + 1;
    }
    OsVersion version;
    version.kind = OsVersion::Kind::Semantic;
    version.major = parts[0];
    version.minor = parts[1];
    version.patch = parts[2];
    return version;
}

OsVersion rolling(std::string date = {}) {
    OsVersion version;
    version.kind = OsVersion::Kind::Rolling;
    version.text = std::move(date);
    return version;
}

bool is_date(std::string_view text) {
    // Only the shape is checked, eight digits as in "20240612"; month and day are not.
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
    // The leading slash must go, because joining a path with an absolute one discards the left
    // side and would ignore root. The argument has to begin with a slash.
    return root / std::string(absolute.substr(1));
}

std::optional<OsVersion> from_lsb_release(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos || trim(line.substr(0, colon)) != "Release")
            continue;
        std::string release = trim(line.substr(colon + 1));
        // lsb_release prints "n/a" when it knows no release. Returning none, not a custom version
        // "n/a", lets os-release be asked next.
        if (release.empty() || lower(release) == "n/a")
            return std::nullopt;
        return parse_version(release);
    }
    return std::nullopt;
}

// KEY=VALUE lines; values may be quoted with double or single quotes.
std::map<std::string, std::string> parse_os_release(const std::string& content) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The split is at the first "=", so a value may itself contain that character.
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = trim(line.substr(eq + 1));
        // The length check keeps a single quote character from counting as both the opening and
        // the closing one. Quotes are removed only as a matching pair: "39" in quotes becomes 39.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A key that appears twice keeps its last value.
        fields[trim(line.substr(0, eq))] = value;
    }
    return fields;
}

bool rolling_distribution(const std::map<std::string, std::string>& fields) {
    static const std::array<std::string_view, 11> ids = {
        "arch",   "archarm", "manjaro", "manjaro-arm",         "endeavouros", "artix",
        "garuda", "cachyos", "gentoo",  "opensuse-tumbleweed", "void"};
    // Only the ID field is compared, without regard to letter case. A derived distribution with an
    // ID of its own needs its own entry in the list.
    auto named = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    if (auto it = fields.find("ID"); it != fields.end() && named(lower(it->second)))
        return true;
    return false;
}

std::optional<OsVersion> from_os_release(const std::filesystem::path& root) {
    auto content = read_text(under(root, "/etc/os-release"));
    // The second file is read only when the first cannot be opened, not when the first merely
    // lacks a version.
    if (!content)
        content = read_text(under(root, "/usr/lib/os-release"));
    if (!content)
        return std::nullopt;
    auto fields = parse_os_release(*content);
    auto version_id = fields.find("VERSION_ID");
    auto build_id = fields.find("BUILD_ID");
    // This must come before the VERSION_ID is parsed: "20240612" would otherwise pass as the
    // number 20240612.0.0 and not as a release date. VERSION_ID is preferred to BUILD_ID, and a
    // value that is no date is ignored, so BUILD_ID "rolling" gives a rolling release without one.
    if (rolling_distribution(fields)) {
        if (version_id != fields.end() && is_date(version_id->second))
            return rolling(version_id->second);
        if (build_id != fields.end() && is_date(build_id->second))
            return rolling(build_id->second);
        return rolling();
    }
    // With no usable VERSION_ID the search goes on to the release files.
    if (version_id == fields.end() || version_id->second.empty())
        return std::nullopt;
    return parse_version(version_id->second);
}

// The first line; a number in it when it has one ("Fedora release 39
// (Thirty Nine)"), else the line itself.
std::optional<OsVersion> from_release_text(const std::string& content) {
    // Without a line break find gives npos, and substr then takes the whole content.
    std::string line = trim(content.substr(0, content.find('\n')));
    if (line.empty())
        return std::nullopt;
    if (auto whole = numeric(line))
        return whole;
    std::istringstream words(line);
    std::string word;
    // A word counts only if all of it is numeric: "CentOS Linux release 7.9.2009 (Core)" gives
    // 7.9.2009, while "v3.19" would be skipped.
    while (words >> word)
        if (auto number = numeric(word))
            return number;
    // A line without any number is kept whole, as with "bookworm/sid" in /etc/debian_version.
    OsVersion custom;
    custom.kind = OsVersion::Kind::Custom;
    custom.text = line;
    return custom;
}

std::optional<OsVersion> from_release_files(const std::filesystem::path& root) {
    static const std::array<std::string_view, 10> versioned = {
        "/etc/fedora-release",    "/etc/alpine-release", "/etc/centos-release",  "/etc/rocky-release",
        "/etc/almalinux-release", "/etc/redhat-release", "/etc/mariner-release", "/etc/SuSE-release",
        "/etc/system-release",    "/etc/debian_version"};
    // The order of the list is the precedence: /etc/fedora-release is asked before the more
    // general /etc/redhat-release and /etc/system-release. A file that is missing or has a blank
    // first line passes the search to the next one.
    for (auto file : versioned) {
        if (auto content = read_text(under(root, file)))
            if (auto version = from_release_text(*content))
                return version;
    }
    // These distributions have no version numbers at all.
    for (auto file : {"/etc/arch-release", "/etc/gentoo-release", "/etc/manjaro-release"}) {
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent.
        std::error_code ec;
        if (std::filesystem::exists(under(root, file), ec))
            return rolling();
    }
    return std::nullopt;
}

} // namespace

OsVersion parse_version(std::string_view text) {
    std::string value = trim(text);
    if (value.empty())
        return {};
    // The word is matched in any letter case, and without this step it would end up as custom
    // text.
    if (lower(value) == "rolling")
        return rolling();
    if (auto number = numeric(value))
        return *number;
    OsVersion custom;
    custom.kind = OsVersion::Kind::Custom;
    // The trimmed text is kept with its own letter case; lowering was used only for the
    // comparison.
    custom.text = value;
    return custom;
}

std::string version_text(const OsVersion& version) {
    switch (version.kind) {
    case OsVersion::Kind::Semantic:
        // All three numbers are printed even if the source gave fewer, so "12" comes out as
        // "12.0.0".
        return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
               std::to_string(version.patch);
    case OsVersion::Kind::Rolling: return version.text.empty() ? "Rolling Release" : "Rolling Release " + version.text;
    case OsVersion::Kind::Custom: return version.text;
    case OsVersion::Kind::Unknown: break;
    }
    return "Unknown";
}

OsVersion detect_version(const VersionSources& sources) {
    // Without any output, as when lsb_release is not installed, detection starts at os-release. A
    // custom text such as "testing" in the Release line is also a result and stops the search
    // here.
    if (sources.lsb_release_output)
        if (auto version = from_lsb_release(*sources.lsb_release_output))
            return *version;
    if (auto version = from_os_release(sources.root))
        return *version;
    if (auto version = from_release_files(sources.root))
        return *version;
    return {};
}

std::optional<std::string> run_lsb_release(std::chrono::milliseconds limit) {
    return run_with_time_limit({"lsb_release", "-a"}, limit);
}

} // namespace orvane::os
