/*
 * Tests for the resolver that walks through address families one step at a time. Each NextFamily
 * call returns a packed answer: the high 16 bits count the results and the low 16 bits name the
 * family, and Results then holds that step's entries. Resolve gathers every step into Step
 * records, unmapping IPv4-mapped addresses so that expectations can compare plain IPv4 values. The
 * cases cover the empty host, literals, host names, the special name "..localmachine", the parsing
 * of family choices and the local host name check.
 */
#include "net/address_resolver.h"

#include <gtest/gtest.h>

#include "started_socket_system.h"

namespace {

// Each address is unmapped, so an IPv4 result carried in a mapped IPv6 entry compares equal to a
// value such as IPAddress(127, 0, 0, 1).
std::vector<IPAddress> AddressesOf(SocketAddressList& list) {
    std::vector<IPAddress> addresses;
    for (auto it = list.Begin(); !it.AtEnd(); it.Next()) {
        IPAddress address(it->Address());
        address.UnmapIPv4();
        addresses.push_back(address);
    }
    return addresses;
}

struct Step {
    int family;
    std::vector<IPAddress> addresses;
};

// Every family step of a resolver, in order.
std::vector<Step> Resolve(const std::string& host, int choice, int flags = 0) {
    AddressResolver resolver(host, 8080, choice, true, flags, IPPROTO_TCP, SOCK_STREAM);
    std::vector<Step> steps;
    // A zero answer ends the loop, so a host that resolves to nothing yields no steps at all. For
    // example, (2 << 16) | AF_INET is a step of two IPv4 results, and Results().Count() must then
    // be 2.
    while (std::uint32_t answer = resolver.NextFamily()) {
        EXPECT_EQ(answer >> 16, resolver.Results().Count());
        steps.push_back({static_cast<int>(answer & 0xFFFF), AddressesOf(resolver.Results())});
        // Every entry must carry the requested port, whichever family step produced it.
        for (auto it = resolver.Results().Begin(); !it.AtEnd(); it.Next()) EXPECT_EQ(it->Port(), 8080);
    }
    return steps;
}

TEST(AddressResolver, EmptyHostGivesLoopbackOrAnyAddresses) {
    if (!StartedSocketSystem().IsIPv6Available()) GTEST_SKIP() << "no IPv6 on this host";
    // Without the passive flag, the empty host gives one loopback step per family, with IPv4
    // first.
    auto steps = Resolve("", 0);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].family, AF_INET);
    EXPECT_EQ(steps[0].addresses, std::vector<IPAddress>{IPAddress(127, 0, 0, 1)});
    EXPECT_EQ(steps[1].family, AF_INET6);
    EXPECT_EQ(steps[1].addresses, std::vector<IPAddress>{IPv6Loopback()});

    // Passive: one dual-stack any-address serves both families.
    steps = Resolve("", 0, AddressResolver::kPassive);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].family, AF_INET6);
    EXPECT_TRUE(steps[0].addresses.at(0).IsZero());
}

TEST(AddressResolver, LiteralsAndFamilyOrder) {
    bool ipv6 = StartedSocketSystem().IsIPv6Available();
    // Choice 3 parses from "OnlyIpv4", so an IPv4 literal yields a single step.
    auto steps = Resolve("192.0.2.7", 3);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].addresses, std::vector<IPAddress>{IPAddress(192, 0, 2, 7)});

    steps = Resolve("192.0.2.7", 1);  // the IPv6 step takes an IPv4 literal too
    ASSERT_EQ(steps.size(), ipv6 ? 2u : 1u);
    if (ipv6) {
        EXPECT_EQ(steps[0].family, AF_INET6);
    }
    EXPECT_EQ(steps[0].addresses, std::vector<IPAddress>{IPAddress(192, 0, 2, 7)});

    if (!ipv6) return;
    steps = Resolve("2001:db8::5", 0);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].family, AF_INET6);
    EXPECT_EQ(steps[0].addresses, std::vector<IPAddress>{ParseIPAddress("2001:db8::5")});

    // The mapped literal comes back unmapped through AddressesOf, so it equals the plain IPv4
    // address.
    steps = Resolve("::ffff:192.0.2.8", 2);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].addresses, std::vector<IPAddress>{IPAddress(192, 0, 2, 8)});
}

TEST(AddressResolver, HostNamesAreLookedUp) {
    StartedSocketSystem();
    auto steps = Resolve("localhost", 3);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_NE(std::find(steps[0].addresses.begin(), steps[0].addresses.end(), IPAddress(127, 0, 0, 1)),
              steps[0].addresses.end());
    // A name that does not resolve gives an empty result rather than an error.
    EXPECT_TRUE(Resolve("bad host name", 0).empty());
}

TEST(AddressResolver, LocalMachineUnderIPv6ListsAdaptersWithoutLoopback) {
    if (!StartedSocketSystem().IsIPv6Available()) GTEST_SKIP() << "no IPv6 on this host";
    SocketAddressList list;
    std::size_t added = AddLocalAdapterAddresses(list, 99);
    EXPECT_EQ(list.Count(), added);
    for (const IPAddress& address : AddressesOf(list)) {
        EXPECT_TRUE(address.IsIPv6());
        EXPECT_FALSE(address.IsLoopback());
    }
    // With no adapter address, the special name's results have nothing to be compared against, so
    // the test stops here.
    if (added == 0) return;
    auto steps = Resolve("..localmachine", 2);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].addresses, AddressesOf(list));
}

TEST(AddressResolver, LocalMachineUnderIPv4IsTheMachinesOwnName) {
    StartedSocketSystem();
    char name[512];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    auto byName = Resolve(name, 3);
    // The special name must resolve as the machine's own name does: the same number of steps, and
    // the same addresses in the first step.
    auto special = Resolve("..localmachine", 3);
    ASSERT_EQ(special.size(), byName.size());
    if (!special.empty()) {
        EXPECT_EQ(special[0].addresses, byName[0].addresses);
    }
}

TEST(AddressFamilyChoice, ParsesIgnoringCase) {
    struct Case {
        const char* text;
        int choice;
    } cases[] = {{"Ipv6ThenIpv4", 1}, {"ipv6thenipv4", 1}, {"ONLYIPV4", 3}, {"Ipv6", 0}, {"", 0},
                 {"OnlyIpv4 ", 0}};
    for (const Case& c : cases) EXPECT_EQ(ParseAddressFamilyChoice(c.text), c.choice) << c.text;
}

TEST(LocalHostName, MatchesTheSpecialNameAndOptionallyTheMachine) {
    // The special name matches in any letter case. The machine's own name matches only when the
    // second argument is true, and "localhost" does not match even then.
    EXPECT_TRUE(IsLocalHostName("..localmachine", false));
    EXPECT_TRUE(IsLocalHostName("..LocalMachine", false));
    EXPECT_FALSE(IsLocalHostName("localhost", true));
    char name[512];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    EXPECT_TRUE(IsLocalHostName(name, true));
    EXPECT_FALSE(IsLocalHostName(name, false));
}

}  // namespace
