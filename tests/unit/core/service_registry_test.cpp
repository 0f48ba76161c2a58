// The registry of desktop services.

#include "core/service_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvane;

TEST(ServiceRegistry, ReRegisteringMovesTheNameToTheEnd) {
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
    // The second "log" replaces the first and takes a new place at the end: log, opener, os, log
    // leaves opener, os, log.
    registry.add(std::make_unique<Named>("log", 4));
    std::vector<std::string> order;
    for (const auto& s : registry.all())
        order.emplace_back(s->name());
    EXPECT_EQ(order, (std::vector<std::string>{"opener", "os", "log"}));
    // The cast holds because this registry is given nothing but Named objects. Tag 4 shows that
    // the later "log" is the one kept.
    EXPECT_EQ(static_cast<Named*>(registry.find("log"))->tag, 4);
    EXPECT_EQ(registry.find("nosuch"), nullptr);
}
