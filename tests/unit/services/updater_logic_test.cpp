// Pure logic of the update service: settings, placeholders, manifest,
// platform keys, dates, the package kind marker, header parsing.

#include "services/updater/appimage_replace.h"
#include "services/updater/http_client.h"
#include "services/updater/install.h"
#include "services/updater/manifest.h"
#include "services/updater/package_kind.h"
#include "services/updater/placeholders.h"
#include "services/updater/privileged_install.h"
#include "services/updater/rfc3339.h"
#include "services/updater/settings.h"
#include "services/updater/url.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::updater;

namespace {

// Feeds literal inputs to the updater's value-level functions and compares the results, mostly
// down to the exact text of a success or an error. The tests follow an update's data: deployment
// values become endpoint settings, URLs are parsed and have placeholders filled in, a manifest is
// parsed, and the platform lookup picks an entry by package kind. Header, status and package
// signature checks come last. No state is shared between tests, so they can run in any order.
// Error text is read through one helper that turns success into "<ok>", so a call that wrongly
// succeeds shows up as a text mismatch.
template <typename T> std::string error_of(const Result<T>& r) {
    return r.ok() ? "<ok>" : r.error().message;
}

} // namespace

// --- settings -----------------------------------------------------------------

// The settings come from the deployment values alone: the live origin's
// manifest, the compiled-in key, and plain HTTP only where the build allows it.
TEST(UpdaterSettings, MadeFromTheDeploymentValues) {
    // The insecure flag permits plain HTTP but does not demand it: the localhost row keeps https
    // with the flag on. With the flag off, http and ftp are refused with the same text, so the
    // message does not tell the two schemes apart.
    struct Case {
        const char* origin;
        bool insecure;
        const char* endpoint; // nullptr: refused with the error below
        const char* error;
    } cases[] = {
        {"https://app.orvane.example", false, "https://app.orvane.example/desktop/latest.json", nullptr},
        {"http://127.0.0.1:47801", true, "http://127.0.0.1:47801/desktop/latest.json", nullptr},
        {"https://localhost:47811", true, "https://localhost:47811/desktop/latest.json", nullptr},
        {"http://app.orvane.example", false, nullptr,
         "The configured updater endpoint must use a secure protocol like `https`."},
        {"ftp://app.orvane.example", false, nullptr,
         "The configured updater endpoint must use a secure protocol like `https`."},
    };
    for (const auto& c : cases) {
        // A fresh, value-initialised Deployment for each row keeps one row's fields from reaching
        // the next.
        config::Deployment d{};
        d.production_origin = c.origin;
        d.updater_pubkey = "ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER";
        d.updater_insecure_transport = c.insecure;
        auto s = settings_for(d);
        // A refused row has no settings to read, so the loop must move on before the dereferences
        // below.
        if (!c.endpoint) {
            EXPECT_EQ(error_of(s), c.error) << c.origin;
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference the result. A failure
        // here ends the whole test, so later rows do not run.
        ASSERT_TRUE(s.ok()) << c.origin << ": " << error_of(s);
        // One origin yields exactly one endpoint, and the size check also guards the index on the
        // next line.
        ASSERT_EQ(s->endpoints.size(), 1u);
        EXPECT_EQ(s->endpoints[0].text, c.endpoint);
        // The key is only decoded when a download verifies, so a placeholder
        // starts.
        EXPECT_EQ(s->pubkey, "ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER");
        EXPECT_EQ(s->insecure_transport, c.insecure);
    }
    // The space sits inside the host part of the origin. Only the refusal is checked, not its
    // message, and the key is left unset here.
    config::Deployment broken{};
    broken.production_origin = "https://app orvane";
    EXPECT_FALSE(settings_for(broken).ok());
}

// --- URLs ------------------------------------------------------------------------

// The start-up check takes a URL as plain only where libcurl's parser would
// accept it unchanged; everything else goes to the parser, and either way
// parse_url answers exactly as the parser does.
TEST(UpdaterUrls, PlainFormAgreesWithTheParser) {
    struct Case {
        const char* text;
        bool plain;
    } cases[] = {
        {"https://app.orvane.example/desktop/latest.json", true},
        {"http://127.0.0.1:47801/desktop/latest.json", true},
        {"https://u.example/", true},
        {"https://u-1.example:8443/a_b/c~d.json?x=1&y=two", true},
        {"https://255.255.255.255/x", true},
        {"HTTPS://u.example/x", false},          // scheme case is normalised
        {"https://U.example/x", false},          // host case is left to the parser
        {"https://u.example", false},            // the parser adds the path
        {"https://u.example:443/x", false},      // default port
        {"http://u.example:80/x", false},        // default port
        {"https://u.example:0/x", false},        // port out of range
        {"https://u.example:65536/x", false},    // port out of range
        {"https://u.example:08/x", false},       // leading zero
        {"https://127.1/x", false},              // short IPv4 form is rewritten
        {"https://0x7f.0.0.1/x", false},         // hex IPv4 form is rewritten
        {"https://010.0.0.1/x", false},          // octal IPv4 form is rewritten
        {"https://1.2.3.256/x", false},          // not an address
        {"https://[::1]:8443/x", false},         // IPv6 is left to the parser
        {"https://u.example/a/../b", false},     // dot segments are removed
        {"https://u.example/a/./b", false},      // dot segments are removed
        {"https://u.example//b", false},         // empty segment
        {"https://u.example/a b", false},        // space
        {"https://u.example/%7Bx%7D", false},    // percent-encoding
        {"https://u.example/{{target}}", false}, // braces
        {"https://u.example/x?", false},         // empty query
        {"https://u.example/x#top", false},      // fragment
        {"https://user@u.example/x", false},     // user info
        {"https://-u.example/x", false},         // label starts with a hyphen
        {"https://u..example/x", false},         // empty label
        {"https://u.example./x", false},         // trailing dot
        {"ftp://u.example/x", false},            // other schemes go to the parser
        {"u.example/x", false},                  // no scheme
        {"", false},
    };
    for (const auto& c : cases) {
        auto plain = plain_url(c.text);
        EXPECT_EQ(plain.has_value(), c.plain) << c.text;
        // The parser's own answer is the reference for every row, so the expectations follow the
        // libcurl the test is linked with instead of a copied list of results.
        auto curl = parse_url_with_curl(c.text);
        auto parsed = parse_url(c.text);
        // Both results must agree on success before either is opened, since the branch below looks
        // only at curl.ok() and then reads values or errors from both.
        ASSERT_EQ(parsed.ok(), curl.ok()) << c.text;
        if (curl.ok()) {
            EXPECT_EQ(parsed->text, curl->text) << c.text;
            EXPECT_EQ(parsed->scheme, curl->scheme) << c.text;
        } else {
            EXPECT_EQ(error_of(parsed), error_of(curl)) << c.text;
            // Two empty messages would also compare equal, so the text must be shown to exist as
            // well.
            EXPECT_FALSE(error_of(curl).empty()) << c.text;
        }
        if (plain) {
            ASSERT_TRUE(curl.ok()) << c.text;
            EXPECT_EQ(plain->text, c.text);
            EXPECT_EQ(curl->text, c.text) << "the parser rewrites a URL taken as plain";
        }
    }
    // The text is 18 + 3000 = 3018 characters, and apart from its length it has the same shape as
    // the accepted rows, so length is what rules it out. The exact limit is not pinned here.
    EXPECT_FALSE(plain_url("https://u.example/" + std::string(3000, 'a')).has_value());
}

// --- placeholders ---------------------------------------------------------------

TEST(UpdaterPlaceholders, EncodesVersion) {
    // A plus sign in a query can be read as a space, so build metadata has to be escaped, while
    // digits, letters and dots pass through.
    EXPECT_EQ(encode_version("1.0.0+build"), "1.0.0%2Bbuild");
    EXPECT_EQ(encode_version("0.1.0"), "0.1.0");
    // The explicit length of 7 counts bytes, not characters. Encoding also goes byte by byte with
    // upper-case hex: the two UTF-8 bytes C3 A9 of one letter become two escapes, and the hyphen
    // stays as it is.
    EXPECT_EQ(encode_version(std::string("a\x01\x7f\xc3\xa9-b", 7)), "a%01%7F%C3%A9-b");
}

TEST(UpdaterPlaceholders, PathAndQueryForms) {
    // The values are positional: current version, target, architecture, bundle type. All are text,
    // so a swapped pair would still compile and only show in the resulting URL.
    PlaceholderValues values{"0.1.0", "linux", "x86_64", "deb"};
    // The URL parser keeps the path's braces; both forms are covered.
    auto url = parse_url("https://u.example/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}").value();
    // Substitution returns plain text rather than a parsed URL, so the result is parsed again and
    // compared in its normalised form.
    EXPECT_EQ(parse_url(substitute_placeholders(url.text, values))->text,
              "https://u.example/u/linux/x86_64/0.1.0?b=deb");
    // %7B and %7D are the escaped braces, and this input mixes them with literal ones in a single
    // string. The version is encoded on its way in, in the path and in the query alike:
    // 1.0.0+build becomes 1.0.0%2Bbuild both times.
    EXPECT_EQ(substitute_placeholders("https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                                      "%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D?v={{current_version}}",
                                      {"1.0.0+build", "linux-custom", "x86_64", "unknown"}),
              "https://u.example/linux-custom/x86_64/1.0.0%2Bbuild/unknown?v=1.0.0%2Bbuild");
    // Every occurrence is replaced, and nothing else.
    EXPECT_EQ(substitute_placeholders("{{arch}}{{arch}}{{other}}", values), "x86_64x86_64{{other}}");
}

// --- dates ------------------------------------------------------------------------

TEST(UpdaterDates, ParsesAndFormatsRfc3339) {
    // Where in and out differ, the row shows what formatting normalises: lower-case t and z become
    // upper case, .250 loses its trailing zero, and -00:00 becomes Z. A real offset such as +02:00
    // is kept, not converted to UTC. The two February rows check the leap day: 2024 has a 29th,
    // 2023 does not.
    struct Case {
        const char* in;
        const char* out; // nullptr: rejected
    } cases[] = {
        {"2024-05-01T12:30:00Z", "2024-05-01T12:30:00Z"},
        {"2024-05-01t12:30:00z", "2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00.250+02:00", "2024-05-01T12:30:00.25+02:00"},
        {"2024-05-01T12:30:00-00:00", "2024-05-01T12:30:00Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-05-01 12:30:00Z", nullptr},
        {"2024-05-01T12:30:00", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T12:30:00Zjunk", nullptr},
        {"2024-05-01", nullptr},
        {"not a date", nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.in);
        if (!c.out) {
            EXPECT_FALSE(parsed.ok()) << c.in;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.in << ": " << error_of(parsed);
        EXPECT_EQ(format_rfc3339(parsed.value()).value(), c.out);
    }
    // RFC 3339 years have four digits, so a DateTime can hold a year that has no valid text form.
    // The value is built by hand to reach the formatter's failure path.
    DateTime far;
    far.year = 10000;
    EXPECT_EQ(error_of(format_rfc3339(far)), "Failed to format date");
}

// --- manifest -----------------------------------------------------------------------

TEST(UpdaterManifest, ReadsBothFormsAndRejectsWithTheirMessages) {
    // A nullptr error means the row parses, except for the "V1.2.0" and "yesterday" rows, which
    // the loop recognises by their text. A new row containing either string would take that branch
    // too. With both top-level fields absent, the url is reported before the signature.
    struct Case {
        const char* json;
        const char* error; // nullptr: parses
    } cases[] = {
        {R"({"version":"v1.2.0","url":"https://u.example/p","signature":"S"})", nullptr},
        {R"({"version":"vv1.2.0","url":"https://u.example/p","signature":"S"})", nullptr},
        {R"({"name":"1.2.0","url":"https://u.example/p","signature":"S"})", nullptr},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"S"}}})", nullptr},
        {R"({"url":"https://u.example/p","signature":"S"})", "missing field `version`"},
        {R"({"version":"1.2","url":"https://u.example/p","signature":"S"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":"V1.2.0","url":"https://u.example/p","signature":"S"})", nullptr /* set below */},
        {R"({"version":"1.2.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.2.0","url":"https://u.example/p"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"1.2.0","signature":"S"})", "the `url` field was not set on the updater response"},
        {R"({"version":"1.2.0","pub_date":"yesterday","url":"https://u.example/p","signature":"S"})", nullptr},
        {R"({"version":1,"url":"https://u.example/p","signature":"S"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"S"}}})", "missing field `url`"},
        {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://u.example/p"}}})",
         "missing field `signature`"},
    };
    for (const auto& c : cases) {
        std::string text = c.json;
        auto parsed = parse_manifest(Json::parse(text));
        // The two special rows must be caught before c.error is looked at: their error is nullptr,
        // so they would otherwise be expected to parse. The search is case-sensitive, so the
        // "v1.2.0" and "vv1.2.0" rows do not match.
        if (text.find("V1.2.0") != std::string::npos) {
            // Only lower-case "v" is stripped.
            EXPECT_FALSE(parsed.ok()) << text;
        } else if (text.find("yesterday") != std::string::npos) {
            // rfind with position 0 is a starts-with test: only the prefix naming the field is
            // fixed, and the detail after it may vary.
            EXPECT_EQ(error_of(parsed).rfind("invalid value for `pub_date`: ", 0), 0u) << error_of(parsed);
        } else if (c.error) {
            EXPECT_EQ(error_of(parsed), c.error) << text;
        } else {
            ASSERT_TRUE(parsed.ok()) << text << ": " << error_of(parsed);
            // Accepted rows all end at the same version, whether it came from `version` or `name`.
            // "vv1.2.0" shows that repeated leading letters are stripped, not just one.
            EXPECT_EQ(parsed->version.to_string(), "1.2.0");
        }
    }
}

TEST(UpdaterManifest, PlatformsWinOverTopLevelFields) {
    auto release = parse_manifest(Json::parse(R"({"version":"2.0.0","notes":"N","pub_date":"2024-01-02T03:04:05Z",
        "url":"https://u.example/top","signature":"TOP",
        "platforms":{"linux-x86_64":{"url":"https://u.example/plat","signature":"PLAT"}}})"))
                       .value();
    ASSERT_TRUE(release.platforms);
    // No "linux-x86_64-deb" entry exists, so the lookup falls back to the general key. The key
    // also shows which form answered: a manifest with only top-level fields would report
    // "linux-x86_64-deb" for the same arguments.
    auto match = find_platform(release, std::nullopt, "linux", "x86_64", PackageKind::Deb).value();
    EXPECT_EQ(match.key, "linux-x86_64");
    EXPECT_EQ(match.entry.url, "https://u.example/plat");
    EXPECT_EQ(match.entry.signature, "PLAT");
    EXPECT_EQ(release.notes.value(), "N");
    EXPECT_EQ(format_rfc3339(*release.pub_date).value(), "2024-01-02T03:04:05Z");
}

TEST(UpdaterManifest, PlatformKeysAndTheirErrors) {
    // The order is part of the contract: the key with the package suffix comes first, so it wins
    // when both are present. An unknown kind has no suffix and leaves just the general key.
    EXPECT_EQ(platform_candidates("linux", "x86_64", PackageKind::Deb),
              (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    EXPECT_EQ(platform_candidates("linux", "x86_64", PackageKind::AppImage),
              (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
    EXPECT_EQ(platform_candidates("linux", "x86_64", PackageKind::Unknown), (std::vector<std::string>{"linux-x86_64"}));

    // Splices a JSON object into a minimal manifest without top-level url or signature, so a
    // lookup can only be answered from `platforms`. It unwraps the result at once and therefore
    // suits only manifests that parse.
    auto static_form = [](const char* platforms) {
        return parse_manifest(Json::parse(std::string(R"({"version":"1.0.0","platforms":)") + platforms + "}")).value();
    };
    auto both = static_form(R"({"linux-x86_64":{"url":"https://u.example/a","signature":"A"},
                                "linux-x86_64-deb":{"url":"https://u.example/d","signature":"D"}})");
    // Same manifest, two kinds: Deb finds its own entry, while Rpm has none and takes the general
    // one.
    EXPECT_EQ(find_platform(both, std::nullopt, "linux", "x86_64", PackageKind::Deb)->key, "linux-x86_64-deb");
    EXPECT_EQ(find_platform(both, std::nullopt, "linux", "x86_64", PackageKind::Rpm)->key, "linux-x86_64");

    auto rpm_only = static_form(R"({"linux-x86_64-rpm":{"url":"https://u.example/r","signature":"R"}})");
    // There is no fallback across package kinds: a Deb lookup does not settle for the Rpm entry.
    // The message lists the tried keys in the order they were tried.
    EXPECT_EQ(error_of(find_platform(rpm_only, std::nullopt, "linux", "x86_64", PackageKind::Deb)),
              "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");
    // An explicit target replaces the candidate list, so it reaches the Rpm entry even though the
    // kind passed is Deb.
    EXPECT_EQ(find_platform(rpm_only, std::string("linux-x86_64-rpm"), "linux", "x86_64", PackageKind::Deb)->entry.url,
              "https://u.example/r");
    // A missing explicit target is an error at once, with no fallback to the candidates, and the
    // message names that key alone.
    EXPECT_EQ(error_of(find_platform(rpm_only, std::string("darwin-aarch64"), "linux", "x86_64", PackageKind::Deb)),
              "the platform `darwin-aarch64` was not found in the response `platforms` object");

    // The dynamic form serves any key.
    auto dynamic =
        parse_manifest(Json::parse(R"({"version":"1.0.0","url":"https://u.example/x","signature":"X"})")).value();
    // Without a `platforms` object there is nothing to look up: the requested key is handed back
    // as given, with the top-level url and signature as its entry.
    auto any = find_platform(dynamic, std::string("whatever-key"), "linux", "x86_64", PackageKind::Deb).value();
    EXPECT_EQ(any.key, "whatever-key");
    EXPECT_EQ(any.entry.signature, "X");
    // With no explicit target the reported key is the first candidate, although the manifest holds
    // no such key.
    EXPECT_EQ(find_platform(dynamic, std::nullopt, "linux", "x86_64", PackageKind::Deb)->key, "linux-x86_64-deb");
}

// --- package kind ------------------------------------------------------------------------

TEST(UpdaterPackageKind, MarkerLettersAndNames) {
    const std::string prefix(kPackageKindPrefix);
    ASSERT_EQ(prefix.size(), 24u);
    // An accepted marker is the 24-character prefix plus exactly three known letters, 27 in all.
    // "DEBX" makes 28 and "DE" makes 26, and both are Unknown. The last row keeps the length at 27
    // but changes the first character, so the prefix must be compared and not merely counted.
    // "MSI" has the right shape and is still Unknown.
    struct Case {
        std::string marker;
        PackageKind kind;
        const char* url_name;
    } cases[] = {
        {prefix + "DEB", PackageKind::Deb, "deb"},
        {prefix + "RPM", PackageKind::Rpm, "rpm"},
        {prefix + "APP", PackageKind::AppImage, "appimage"},
        {prefix + "MSI", PackageKind::Unknown, "unknown"},
        {prefix + "XYZ", PackageKind::Unknown, "unknown"},
        {prefix + "DEBX", PackageKind::Unknown, "unknown"},
        {prefix + "DE", PackageKind::Unknown, "unknown"},
        {"X" + prefix.substr(1) + "DEB", PackageKind::Unknown, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(package_kind_from_marker(c.marker), c.kind) << c.marker;
        EXPECT_EQ(package_kind_url_name(package_kind_from_marker(c.marker)), c.url_name) << c.marker;
    }
    // No marker is passed in, so this expectation holds only where the running test program itself
    // counts as Deb.
    EXPECT_EQ(current_package_kind(), PackageKind::Deb);
}

// --- headers, status, package magic --------------------------------------------------------

TEST(UpdaterHttp, HeaderPairsAndStatusTexts) {
    // A header name is a token, so a space inside it or an empty name is refused.
    EXPECT_EQ(error_of(parse_header("Bad Name", "v")), "invalid HTTP header name");
    EXPECT_EQ(error_of(parse_header("", "v")), "invalid HTTP header name");
    // CR and LF end a header line, so letting them through would turn one value into two headers.
    // A tab or a space inside a value is allowed, as the next check shows.
    EXPECT_EQ(error_of(parse_header("X-Ok", "line\r\nInjected: 1")), "failed to parse header value");
    EXPECT_TRUE(parse_header("X-Ok", "tab\tand spaces").ok());

    // set replaces an entry whose name matches regardless of case, while append keeps both. X-A is
    // therefore stored once and X-B twice, giving three entries, with the replaced value "2" still
    // in first place.
    HeaderSet set;
    set.set(parse_header("X-A", "1").value());
    set.set(parse_header("x-a", "2").value());
    set.append(parse_header("X-B", "1").value());
    set.append(parse_header("X-B", "2").value());
    ASSERT_EQ(set.all().size(), 3u);
    EXPECT_EQ(set.all()[0].value, "2");
    EXPECT_TRUE(set.has("X-A"));
    EXPECT_FALSE(set.has("Accept"));

    // For a known code the standard phrase wins over the one the server sent, so "Nope" is
    // dropped. 599 has no standard phrase: the server's text is used, and a fixed filler when that
    // is empty.
    EXPECT_EQ(status_text({404, "Nope", {}}), "404 Not Found");
    EXPECT_EQ(status_text({599, "Custom Thing", {}}), "599 Custom Thing");
    EXPECT_EQ(status_text({599, "", {}}), "599 <unknown status code>");
}

TEST(UpdaterInstall, PackageMagic) {
    // A deb file is an ar archive: 8 bytes of magic, then a 60-byte member header naming
    // debian-binary, then its content. The 4 in the header is the size of "2.0\n".
    std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
    std::vector<std::uint8_t> deb_bytes(deb.begin(), deb.end());
    EXPECT_TRUE(is_deb_package(deb_bytes));
    // Twenty bytes leave the 8-byte magic and "debian-binar", one letter short of the member name,
    // so the ar magic alone is not enough.
    EXPECT_FALSE(is_deb_package(std::vector<std::uint8_t>(deb_bytes.begin(), deb_bytes.begin() + 20)));
    // The lead of an RPM file is 96 bytes long. One byte more, with the four magic bytes set and
    // the rest zero, is accepted.
    std::vector<std::uint8_t> rpm(97, 0);
    rpm[0] = 0xED, rpm[1] = 0xAB, rpm[2] = 0xEE, rpm[3] = 0xDB;
    EXPECT_TRUE(is_rpm_package(rpm));
    EXPECT_FALSE(is_deb_package(rpm));
    // Exactly 96 bytes is refused even with the right magic, which pins the boundary: 97 passes
    // and 96 does not.
    EXPECT_FALSE(is_rpm_package(std::vector<std::uint8_t>(rpm.begin(), rpm.begin() + 96)));
    EXPECT_FALSE(is_rpm_package(deb_bytes));
}
