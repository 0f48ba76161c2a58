/*
 * Parses, prints and orders semantic versions. Parsing cuts the text into core, pre-release and
 * build parts, splits each at the dots and checks every piece, returning the first error met.
 * Identifiers stay as text, so printing gives them back unchanged and comparison is not bound by
 * an integer's range. Ordering goes through the three numbers, then pre-release, then build, and
 * both lists share the same identifier comparison.
 */
#include "base/semver.h"

#include <algorithm>
#include <cctype>

namespace orvane {

namespace {

// Empty text is not numeric; all_of alone would accept it.
bool is_numeric(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    // The cast matters: a negative char passed to isalnum is undefined behaviour.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (part.empty())
        return make_error("empty string, expected a semver version");
    if (!is_numeric(part))
        return make_error("unexpected character in " + std::string(what) + " version number");
    if (part.size() > 1 && part[0] == '0')
        return make_error("invalid leading zero in " + std::string(what) + " version number");
    std::uint64_t value = 0;
    for (char c : part) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. With value 1844674407370955161, digit 5
        // passes and gives exactly UINT64_MAX, while for digit 6 the bound drops to
        // 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return make_error("value of " + std::string(what) + " version number exceeds u64::MAX");
        value = value * 10 + digit;
    }
    return value;
}

// Returns at least one part and keeps empty ones: "" gives {""} and "a..b" gives {"a", "", "b"}.
// The callers rely on this to notice missing pieces.
std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what, bool is_pre) {
    auto parts = split_dots(text);
    for (const auto& part : parts) {
        if (part.empty())
            return make_error("empty identifier segment in " + std::string(what));
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return make_error("unexpected character in " + std::string(what));
        // Leading zeros are refused only in numeric pre-release identifiers: "01" fails there, but
        // "0" and "0a" pass, and build metadata may hold "01".
        if (is_pre && part.size() > 1 && part[0] == '0' && is_numeric(part))
            return make_error("invalid leading zero in " + std::string(what) + " identifier");
    }
    return parts;
}

// Numeric identifiers rank below alphanumeric ones; numbers compare by value
// (leading zeros ignored, then the shorter text first); text in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = is_numeric(a), bn = is_numeric(b);
    if (an && bn) {
        auto strip = [](const std::string& s) {
            size_t i = s.find_first_not_of('0');
            return i == std::string::npos ? std::string_view() : std::string_view(s).substr(i);
        };
        auto sa = strip(a), sb = strip(b);
        // Without leading zeros the longer number is the larger, so "9" ranks below "10" with no
        // conversion that could overflow.
        if (sa.size() != sb.size())
            return sa.size() <=> sb.size();
        if (auto c = sa.compare(sb); c != 0)
            return c <=> 0;
        // Equal values can still differ in zeros: "1" ranks below "01", which keeps build metadata
        // 1 and 01 distinct.
        return a.size() <=> b.size();
    }
    if (an != bn)
        return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0)
            return c;
    }
    // When one list is the start of the other, the shorter ranks lower: alpha is below alpha.1.
    return a.size() <=> b.size();
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty())
        return make_error("empty string, expected a semver version");
    SemVer v;
    std::string_view rest = text;
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    // The plus is cut off before the dash is looked for, since build metadata may contain dashes:
    // "1.0.0+a-b" has build "a-b" and no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    auto core = split_dots(rest);
    // Counting comes before the number checks, so "1" reports a missing minor and "1.2" a missing
    // patch.
    if (core.size() < 3)
        return make_error(core.size() == 1 ? "unexpected end of input while parsing minor version number"
                                           : "unexpected end of input while parsing patch version number");
    if (core.size() > 3)
        return make_error("unexpected character '.' after patch version number");
    v.major = ORVANE_TRY(parse_number(core[0], "major"));
    v.minor = ORVANE_TRY(parse_number(core[1], "minor"));
    v.patch = ORVANE_TRY(parse_number(core[2], "patch"));
    // The flag, not the text, decides: "1.0.0-" has an empty pre-release part, which must reach
    // parse_identifiers and fail there.
    if (has_pre)
        v.pre = ORVANE_TRY(parse_identifiers(pre_text, "pre-release", true));
    if (has_build)
        v.build = ORVANE_TRY(parse_identifiers(build_text, "build metadata", false));
    return v;
}

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // An empty list writes nothing, not even its lead character.
    auto join = [&](char lead, const std::vector<std::string>& parts) {
        if (parts.empty())
            return;
        out += lead;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i)
                out += '.';
            out += parts[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

// The first difference decides, giving for example 1.0.0-alpha < 1.0.0 < 1.0.0+1 < 1.0.1.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0)
        return c;
    if (auto c = minor <=> other.minor; c != 0)
        return c;
    if (auto c = patch <=> other.patch; c != 0)
        return c;
    // A version without pre-release ranks above one with.
    if (pre.empty() != other.pre.empty())
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(pre, other.pre); c != 0)
        return c;
    // Absent build metadata ranks below any present one.
    if (build.empty() != other.build.empty())
        return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_lists(build, other.build);
}

} // namespace orvane
