// Argument decoding by key, with the exact texts the page receives.

#include "core/args.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// One name goes into both members, so an error text reads the same whichever of them it quotes.
// The payload is taken by value and moved in, which lets a test pass a Json or a Bytes directly.
Invocation with(Payload payload, std::string command = "orvane_token_save") {
    Invocation call;
    call.command = command;
    call.full_name = command;
    call.payload = std::move(payload);
    return call;
}

std::string prefix(const std::string& key) {
    return "invalid args `" + key + "` for command `orvane_token_save`: ";
}

} // namespace

TEST(Args, StringTypeErrorsNameWhatWasFound) {
    // Booleans and numbers are expected with their value in the text, null, arrays and objects
    // with their kind alone: -3 gives integer `-3`, but [1] gives just sequence.
    const std::pair<Json, std::string> cases[] = {
        {nullptr, "invalid type: null, expected a string"},
        {true, "invalid type: boolean `true`, expected a string"},
        {42, "invalid type: integer `42`, expected a string"},
        {-3, "invalid type: integer `-3`, expected a string"},
        {1.5, "invalid type: floating point `1.5`, expected a string"},
        {Json::array({1}), "invalid type: sequence, expected a string"},
        {Json::object({{"a", 1}}), "invalid type: map, expected a string"},
    };
    for (const auto& [value, reason] : cases) {
        // The doubled braces make an object with one member, so a null here is a key that is
        // present with the wrong type, not a missing key.
        auto result = args::required<std::string>(with(Json{{"tenantId", value}}), "tenantId");
        ASSERT_FALSE(result.ok()) << value.dump();
        EXPECT_EQ(result.error().message, prefix("tenantId") + reason);
    }
}

TEST(Args, MissingKeyAndBytesPayload) {
    auto missing = args::required<std::string>(with(Json::object()), "partyId");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, prefix("partyId") + "command orvane_token_save missing required key partyId");
    // Raw bytes have no keys to look up, so the error names the payload kind instead of calling
    // the key missing.
    auto bytes = args::required<std::string>(with(Bytes{1, 2}), "partyId");
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message,
              prefix("partyId") +
                  "command orvane_token_save expected a value for key partyId but the IPC call used a bytes payload");
    // An absent argument object counts as empty.
    auto absent = args::required<std::string>(with(Json(nullptr)), "tenantId");
    EXPECT_EQ(absent.error().message, prefix("tenantId") + "command orvane_token_save missing required key tenantId");
}

TEST(Args, ValuesAndOptionals) {
    auto call = with(Json{{"tenantId", "a:b"}, {"n", 5}, {"nothing", nullptr}});
    EXPECT_EQ(args::required<std::string>(call, "tenantId").value(), "a:b");
    EXPECT_EQ(args::required<std::uint32_t>(call, "n").value(), 5u);
    // An explicit null and an absent key both decode to an empty optional, and neither is an
    // error.
    EXPECT_FALSE(args::optional<std::string>(call, "nothing").value().has_value());
    EXPECT_FALSE(args::optional<std::string>(call, "absent").value().has_value());
    // -1 has no uint32_t value and has to be refused, not wrapped to 4294967295.
    auto negative = args::required<std::uint32_t>(with(Json{{"rid", -1}}), "rid");
    ASSERT_FALSE(negative.ok());
}

TEST(Args, ChannelValues) {
    // 4294967295 is 2^32 - 1, the highest id a channel can have; the next number, 4294967296, is
    // among the refused values below.
    auto good = args::channel(with(Json{{"onEvent", "__CHANNEL__:4294967295"}}), "onEvent");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ((*good)->id(), 4294967295u);
    const std::pair<Json, std::string> bad[] = {
        {"__CHANNEL__:", "__CHANNEL__:"},
        {"__CHANNEL__:4294967296", "__CHANNEL__:4294967296"},
        {"__CHANNEL__:-1", "__CHANNEL__:-1"},
        {"CHANNEL:1", "CHANNEL:1"},
        {7, "7"},
    };
    // A refused string appears in the error without JSON quotes, so its shown text cannot be taken
    // from dump().
    for (const auto& [value, shown] : bad) {
        auto result = args::channel(with(Json{{"onEvent", value}}), "onEvent");
        ASSERT_FALSE(result.ok()) << value.dump();
        EXPECT_EQ(result.error().message, prefix("onEvent") + "invalid channel value `" + shown +
                                              "`, expected a string in the `__CHANNEL__:ID` format");
    }
}
