#include <gtest/gtest.h>

#include "shell/semver.hpp"

namespace quendaro {
namespace {

struct Order {
  const char* older;
  const char* newer;
};

// Each pair: the first is strictly older than the second.
const Order kOrders[] = {
    {"1.0.30", "1.0.31"},
    {"1.0.30", "1.1.0"},
    {"1.0.30", "2.0.0"},
    {"1.9.0", "1.10.0"},                    // numbers, not text
    {"1.0.31-rc.1", "1.0.31"},              // a pre-release comes before its release
    {"1.0.30", "1.0.31-alpha"},             // but after the release before it
    {"1.0.0-alpha", "1.0.0-alpha.1"},       // a prefix comes first
    {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric identifiers below alphanumeric ones
    {"1.0.0-alpha.beta", "1.0.0-beta"},
    {"1.0.0-beta", "1.0.0-beta.2"},
    {"1.0.0-beta.2", "1.0.0-beta.11"},  // numeric identifiers by value
    {"1.0.0-beta.11", "1.0.0-rc.1"},
    {"1.0.0-rc.1", "1.0.0"},
    {"1.0.0-Z", "1.0.0-a"},        // ASCII order
    {"1.0.0-rc.1", "1.0.0-rc-1"},  // "rc" is a prefix of "rc-1"
    {"1.0.30", "1.0.30+build"},    // build metadata only breaks ties; none is lowest
    {"1.0.30+1", "1.0.30+2"},
    {"1.0.30+2", "1.0.30+10"},
    {"1.0.30+9", "1.0.30+a"},
    {"1.0.30+a", "1.0.30+a.1"},
    {"1.0.31-rc.1+zzz", "1.0.31"},  // metadata never outweighs a pre-release
    {"1.0.30+zzz", "1.0.31"},
};

TEST(VersionRule, OrdersVersionsByPrecedenceThenBuildMetadata) {
  for (const auto& o : kOrders) {
    auto a = SemVer::parse(o.older), b = SemVer::parse(o.newer);
    ASSERT_TRUE(a && b) << o.older << " / " << o.newer;
    EXPECT_LT(compare_versions(*a, *b), 0) << o.older << " < " << o.newer;
    EXPECT_GT(compare_versions(*b, *a), 0) << o.newer << " > " << o.older;
  }
}

TEST(VersionRule, EqualVersionsAreNoUpdate) {
  for (const char* v : {"1.0.30", "1.0.30-rc.1", "1.0.30+build.5", "1.0.30+001"}) {
    auto a = SemVer::parse(v), b = SemVer::parse(v);
    ASSERT_TRUE(a) << v;
    EXPECT_EQ(compare_versions(*a, *b), 0) << v;
  }
}

TEST(VersionRule, RefusesMalformedVersions) {
  for (const char* v :
       {"", "1", "1.0", "1.0.30.1", "v1.0.30", "01.0.30", "1.00.30", "1.0.30-", "1.0.30-rc..1", "1.0.30-01", "1.0.30+",
        "1.0.30+a..b", "1.0.30-rc_1", " 1.0.30", "1.0.-1", "99999999999999999999999.0.0"})
    EXPECT_FALSE(SemVer::parse(v)) << '"' << v << '"';
}

}  // namespace
}  // namespace quendaro
