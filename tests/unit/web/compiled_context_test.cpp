// The application context as it was compiled in.

#include "core/config.h"
#include "web/compiled_context.h"

#include <gtest/gtest.h>

#include <utility>

using namespace orvane;

// Builds the compiled-in context once, then checks its configuration, package data and icons
// against the shipped values. Identifier and content policy are compared with the context's own
// deployment, so they follow that record rather than a literal.
TEST(Configuration, HoldsTheShippedRecord) {
    auto compiled = web::compiled_context();
    ASSERT_TRUE(compiled.ok()) << compiled.error().message;
    ASSERT_NE(compiled->acl, nullptr);
    // Points into the local result, so compiled must outlive every use of context.
    const auto* context = &compiled->context;
    const auto& c = context->config;
    EXPECT_EQ(c.product_name, "Orvane");
    EXPECT_EQ(c.version, "0.1.0");
    EXPECT_EQ(c.identifier, context->deployment.app_identifier);
    // An assertion, not an expectation: an empty list must end the test before windows[0] is read.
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
        // Four bytes per pixel: 32 * 32 * 4 = 4096.
        EXPECT_EQ(image->rgba.size(), 4096u);
    }
    // The brand mark sits on a transparent ground: corners clear, centre inked.
    const auto& rgba = context->default_window_icon.rgba;
    EXPECT_EQ(rgba[3], 0);
    // Alpha of row 16, column 16: pixel 528, byte 528 * 4 + 3 = 2115.
    EXPECT_GT(rgba[(16 * 32 + 16) * 4 + 3], 0);
}
