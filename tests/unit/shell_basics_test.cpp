/*
 * Checks small building blocks that need no display or bus: the Z85 text coding, version parsing,
 * the ordered service registry and the configuration record the program ships with. The tests
 * share no state and can run in any order.
 */
#include "base/semver.h"
#include "base/z85.h"
#include "core/config.h"
#include "core/service_registry.h"
#include "shell/context.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(Z85, EncodesTheReferenceVectorAndRoundTrips) {
    const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85::encode(hello).value(), "HelloWorld");
    EXPECT_EQ(z85::decode("HelloWorld").value(), std::vector<std::uint8_t>(std::begin(hello), std::end(hello)));

    std::vector<std::uint8_t> all(256);
    // Holds every byte value once, in falling order. Four bytes become five characters, so 256
    // bytes give 256 / 4 * 5 = 320.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(255 - i);
    auto text = z85::encode(all).value();
    EXPECT_EQ(text.size(), 320u);
    EXPECT_EQ(z85::decode(text).value(), all);

    const std::uint8_t key[16] = {};
    EXPECT_EQ(z85::encode(key).value().size(), 20u); // the invoke key's length
}

// Input to encode must be a multiple of four bytes, and text to decode a multiple of five
// characters. The last two texts have a valid length, so they fail for their content: "%" counts
// 82, and five of them make 4331409002, more than 32 bits hold.
TEST(Z85, RejectsBadInput) {
    const std::uint8_t three[] = {1, 2, 3};
    EXPECT_FALSE(z85::encode(three).ok());
    EXPECT_FALSE(z85::decode("Hell").ok());
    EXPECT_FALSE(z85::decode("Hell\"").ok()); // not in the alphabet
    EXPECT_FALSE(z85::decode("%%%%%").ok());  // above 2^32
}

// A numeric pre-release part must not start with a zero, so "1.2.3-01" is refused, while build
// parts are kept as written, as "007" shows. Nothing may stand before or after the version, not
// even a "v" or a blank.
TEST(SemVerParse, ReadsVersionsAndRejectsOthers) {
    auto v = SemVer::parse("0.1.0").value();
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.patch, 0u);
    EXPECT_TRUE(v.pre.empty());
    EXPECT_TRUE(v.build.empty());
    auto full = SemVer::parse("1.2.3-beta.1+build.007").value();
    EXPECT_EQ(full.pre, (std::vector<std::string>{"beta", "1"}));
    EXPECT_EQ(full.build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(full.to_string(), "1.2.3-beta.1+build.007");
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                            "v1.2.3", "1.2.3 "})
        EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
}

TEST(ServiceRegistry, ReRegisteringMovesTheNameToTheEnd) {
    // The tag tells two services of the same name apart, so the test can see which of them the
    // registry kept.
    struct Named : Service {
        explicit Named(std::string n, int tag) : name_(std::move(n)), tag(tag) {}
        std::string_view name() const override { return name_; }
        std::string name_;
        int tag;
    };
    ServiceRegistry registry;
    registry.add(std::make_unique<Named>("log", 1));
    registry.add(std::make_unique<Named>("opener", 2));
    registry.add(std::make_unique<Named>("os", 3));
    registry.add(std::make_unique<Named>("log", 4));
    std::vector<std::string> order;
    for (const auto& s : registry.all())
        order.emplace_back(s->name());
    // Four additions leave three entries: the second "log" replaces the first and goes to the end
    // instead of taking over its place.
    EXPECT_EQ(order, (std::vector<std::string>{"opener", "os", "log"}));
    EXPECT_EQ(static_cast<Named*>(registry.find("log"))->tag, 4);
    EXPECT_EQ(registry.find("nosuch"), nullptr);
}

TEST(Configuration, HoldsTheShippedRecord) {
    auto context = create_context();
    ASSERT_TRUE(context.ok()) << context.error().message;
    const auto& c = context->config;
    EXPECT_EQ(c.product_name, "Orvane");
    EXPECT_EQ(c.version, "0.1.0");
    // Identifier and content policy are compared with the deployment record and not with fixed
    // text, so they must follow that record when it changes.
    EXPECT_EQ(c.identifier, context->deployment.app_identifier);
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Orvane");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1280, 800));
    EXPECT_EQ(w.min_width, 960);
    EXPECT_EQ(w.min_height, 640);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.center);
    EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.decorations);
    ASSERT_TRUE(c.tray.has_value());
    EXPECT_EQ(c.tray->id, "main");
    EXPECT_EQ(c.tray->title, "Orvane");
    EXPECT_TRUE(c.with_global_api);
    EXPECT_EQ(c.csp, config::compose_csp(context->deployment));

    EXPECT_EQ(context->package.version.to_string(), "0.1.0");
    EXPECT_EQ(context->package.name, "Orvane");

    for (const auto* image : {&context->default_window_icon, &context->tray_icon}) {
        EXPECT_EQ(image->width, 32);
        EXPECT_EQ(image->height, 32);
        // 32 * 32 pixels of four bytes each.
        EXPECT_EQ(image->rgba.size(), 4096u);
    }
    // The brand mark sits on a transparent ground: corners clear, centre inked.
    const auto& rgba = context->default_window_icon.rgba;
    // Index 3 is the alpha byte of the top left pixel. The pixel at column 16 of row 16 has its
    // alpha at (16 * 32 + 16) * 4 + 3 = 2115.
    EXPECT_EQ(rgba[3], 0);
    EXPECT_GT(rgba[(16 * 32 + 16) * 4 + 3], 0);
}
