// The credential commands' own logic over a keychain held in memory: the
// account they address, their prefixes and the no-entry answers. The real
// Secret Service is exercised end to end (tests/e2e/vault_*_test.py).

#include "vault/credentials.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvane;
using namespace orvane::vault;

namespace {

// Stands in for the platform's store: secrets sit in a map keyed by service and account, and each
// call is logged in order before it can fail. A test can therefore check both what was stored and
// whether the keychain was reached at all.
class MemoryKeychain final : public Keychain {
  public:
    std::map<std::pair<std::string, std::string>, std::string> items;
    // While set, this error is returned by set_secret, get_secret and delete_entry, after they log
    // themselves. open_entry ignores it, so an injected failure shows up in the step that follows
    // the opening.
    std::optional<Error> fail_with;
    std::vector<std::string> operations;

    Result<EntryHandle> open_entry(std::string_view service, std::string_view account) override {
        // The account is logged with the step, which lets a test see the address a command built
        // even when no entry exists under it.
        operations.push_back("open " + std::string(account));
        return EntryHandle{std::string(service), std::string(account), "memory"};
    }
    Status set_secret(const EntryHandle& e, std::string_view secret) override {
        operations.push_back("set");
        if (fail_with)
            return *fail_with;
        // Assignment through the index replaces an existing secret, so a second save to the same
        // account leaves one entry.
        items[{e.service, e.account}] = std::string(secret);
        return {};
    }
    Result<std::string> get_secret(const EntryHandle& e) override {
        operations.push_back("get");
        if (fail_with)
            return *fail_with;
        auto it = items.find({e.service, e.account});
        // A missing entry is an error at this level; turning it into a null answer is left to the
        // commands under test.
        if (it == items.end())
            return no_entry();
        return it->second;
    }
    Status delete_entry(const EntryHandle& e) override {
        operations.push_back("delete");
        if (fail_with)
            return *fail_with;
        // erase returns how many entries it removed, so 0 means there was nothing under this
        // service and account.
        if (items.erase({e.service, e.account}) == 0)
            return no_entry();
        return {};
    }
};

// Both name fields get the same text, as these commands are called here without a plugin prefix.
Invocation call(std::string command, Json args) {
    Invocation c;
    c.command = c.full_name = std::move(command);
    c.payload = std::move(args);
    return c;
}

const std::string kService = "example.orvane.desktoptest";

Json ids(std::string tenant, std::string party) {
    return {{"tenantId", tenant}, {"partyId", party}};
}

Json save_args(std::string tenant, std::string party, std::string token) {
    Json j = ids(tenant, party);
    j["refreshToken"] = token;
    return j;
}

} // namespace

// Follows one account through its whole life. The first load finds no entry and answers null
// rather than an error, the second save replaces "one" with "two", and the clear removes the entry
// itself instead of blanking its secret.
TEST(Vault, SaveLoadClearRoundTrip) {
    MemoryKeychain k;
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("t", "p"))).value(), Json(nullptr));
    EXPECT_EQ(token_save(k, kService, call("orvane_token_save", save_args("t", "p", "one"))).value(), Json(nullptr));
    EXPECT_EQ(token_save(k, kService, call("orvane_token_save", save_args("t", "p", "two"))).value(), Json(nullptr));
    EXPECT_EQ(k.items.at({kService, "t:p"}), "two");
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("t", "p"))).value(), Json("two"));
    EXPECT_EQ(token_clear(k, kService, call("orvane_token_clear", ids("t", "p"))).value(), Json(nullptr));
    EXPECT_TRUE(k.items.empty());
    // Clearing what is not there, and loading after a clear, answer null.
    EXPECT_EQ(token_clear(k, kService, call("orvane_token_clear", ids("t", "p"))).value(), Json(nullptr));
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("t", "p"))).value(), Json(nullptr));
}

// The account is the two ids joined by a colon with no escaping, so different pairs can meet:
// "a:b" with "c" and "a" with "b:c" both give "a:b:c", and the later save overwrites the earlier
// one. Changing this format would make entries already stored under the old one unreachable.
TEST(Vault, AccountIsTenantColonPartyUnescaped) {
    MemoryKeychain k;
    ASSERT_TRUE(token_save(k, kService, call("orvane_token_save", save_args("a:b", "c", "first"))).ok());
    ASSERT_TRUE(token_save(k, kService, call("orvane_token_save", save_args("a", "b:c", "second"))).ok());
    EXPECT_EQ(k.items.size(), 1u);
    EXPECT_EQ(k.items.at({kService, "a:b:c"}), "second");
    // Ids are neither trimmed nor lower-cased: " T:p" and "t:p" stay two separate entries.
    ASSERT_TRUE(token_save(k, kService, call("orvane_token_save", save_args(" T", "p", "x"))).ok());
    ASSERT_TRUE(token_save(k, kService, call("orvane_token_save", save_args("t", "p", ""))).ok());
    EXPECT_EQ(k.items.at({kService, " T:p"}), "x");
    EXPECT_EQ(k.items.at({kService, "t:p"}), ""); // an empty token is stored
}

TEST(Vault, EmptyIdsRefusedOnSaveOnlyAndNothingStored) {
    MemoryKeychain k;
    for (auto args : {save_args("", "p", "r"), save_args("t", "", "r"), save_args("", "", "r")}) {
        auto result = token_save(k, kService, call("orvane_token_save", args));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "tenant_id and party_id required");
    }
    // The refusal comes before the keychain is opened, so not even an "open" is logged.
    EXPECT_TRUE(k.operations.empty());
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("", ""))).value(), Json(nullptr));
    // Load has no check for empty ids. It goes on to the keychain with the account ":", which is
    // the bare separator, and answers null because nothing is stored there.
    EXPECT_EQ(k.operations.front(), "open :");
}

// The keychain's attributes are C strings: an id holding U+0000 would name the
// entry of a shorter pair, so two accounts could share one entry.
TEST(Vault, IdsWithNulAreRefusedAtSaveAndFindNothing) {
    MemoryKeychain k;
    // Built by count because a "\0" literal would convert to an empty string, and the ids below
    // would then hold no U+0000 at all.
    const std::string nul(1, '\0');
    ASSERT_TRUE(token_save(k, kService, call("orvane_token_save", save_args("a", "b", "kept"))).ok());
    // Forgets the steps of the valid save, so that the check for an empty log below covers just
    // the refused calls.
    k.operations.clear();
    for (auto args :
         {save_args("a" + nul + "x", "b", "r"), save_args("a", "b" + nul + "x", "r"), save_args(nul, nul, "r")}) {
        auto result = token_save(k, kService, call("orvane_token_save", args));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "tenant_id and party_id must not contain U+0000");
    }
    // Load and clear find nothing for such ids, and touch no entry.
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("a", "b" + nul + "x"))).value(), Json(nullptr));
    // Cut at its U+0000, this party id would be "b" and would name the entry "a:b" saved above.
    // The clear must therefore stop before the keychain, or it would delete another account's
    // token.
    EXPECT_EQ(token_clear(k, kService, call("orvane_token_clear", ids("a", "b" + nul))).value(), Json(nullptr));
    EXPECT_TRUE(k.operations.empty());
    EXPECT_EQ(k.items.at({kService, "a:b"}), "kept");
}

// A token is stored and returned exactly as received, U+0000 included.
TEST(Vault, TokensRoundTripExactly) {
    MemoryKeychain k;
    // Appending the zero as a single char keeps it inside the string; written within one literal,
    // it would end the text at "head". The bytes after "tail" check that non-ASCII text passes
    // through unchanged.
    const std::string token = std::string("head") + '\0' + "tail\xf0\x9f\x98\x80";
    ASSERT_TRUE(token_save(k, kService, call("orvane_token_save", save_args("t", "p", token))).ok());
    EXPECT_EQ(k.items.at({kService, "t:p"}), token);
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("t", "p"))).value(), Json(token));
}

// Each command puts its own step before the keychain's message: "keychain write: ", "keychain
// read: " or "keychain delete: ". Only the no-entry error becomes a null answer in these tests;
// the failures injected here must reach the caller.
TEST(Vault, KeychainFailuresCarryThePrefixOfTheStep) {
    MemoryKeychain k;
    k.fail_with = platform_failure("The name org.freedesktop.secrets was not provided by any .service files");
    auto save = token_save(k, kService, call("orvane_token_save", save_args("t", "p", "r")));
    EXPECT_EQ(save.error().message, "keychain write: Platform secure storage failure: The name "
                                    "org.freedesktop.secrets was not provided by any .service files");
    k.fail_with = no_storage_access("locked");
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("t", "p"))).error().message,
              "keychain read: Couldn't access platform secure storage: locked");
    k.fail_with = ambiguous(2, "/a, /b");
    EXPECT_EQ(token_clear(k, kService, call("orvane_token_clear", ids("t", "p"))).error().message,
              "keychain delete: Entry is matched by 2 credentials: /a, /b");
    k.fail_with = bad_encoding();
    EXPECT_EQ(token_load(k, kService, call("orvane_token_load", ids("t", "p"))).error().message,
              "keychain read: Data is not UTF-8 encoded");
}

// Each error constructor is checked for its exact text and for the kind that kind_of recovers from
// the finished Error. The commands need that kind to tell a missing entry from a real failure.
TEST(Vault, ClientMessagesAndTheirKinds) {
    struct Case {
        Error error;
        KeychainFailure kind;
        std::string message;
    };
    const Case cases[] = {
        {platform_failure("gone"), KeychainFailure::PlatformFailure, "Platform secure storage failure: gone"},
        {no_storage_access("locked"), KeychainFailure::NoStorageAccess,
         "Couldn't access platform secure storage: locked"},
        {no_entry(), KeychainFailure::NoEntry, "No matching entry found in secure storage"},
        {bad_encoding(), KeychainFailure::BadEncoding, "Data is not UTF-8 encoded"},
        {too_long("service", 255), KeychainFailure::TooLong,
         "Attribute 'service' is longer than platform limit of 255 chars"},
        {invalid_attribute("user", "empty"), KeychainFailure::Invalid, "Attribute user is invalid: empty"},
        {ambiguous(2, "/a, /b"), KeychainFailure::Ambiguous, "Entry is matched by 2 credentials: /a, /b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message, c.message);
        EXPECT_EQ(kind_of(c.error), c.kind) << c.message;
        // These errors carry no system error number, so os_errno must stay 0.
        EXPECT_EQ(c.error.os_errno, 0) << c.message;
    }
    // An error from elsewhere is no keychain kind, and never NoEntry.
    EXPECT_NE(kind_of(make_error("other")), KeychainFailure::NoEntry);
}

// The comparison is on the dumped text, so the order of the members counts as well as their
// values. The lifetimes are in seconds: 900 is 15 minutes, 2592000 is 30 days and 7776000 is 90
// days.
TEST(Vault, AppInfoMembersInOrder) {
    EXPECT_EQ(app_info("0.1.0").dump(),
              R"({"name":"orvane-desktop","version":"0.1.0","os":"linux","arch":"x86_64","token_policy":)"
              R"({"access_lifetime_seconds":900,"refresh_lifetime_seconds":2592000,"idle_max_seconds":2592000,)"
              R"("hard_max_seconds":7776000}})");
}
