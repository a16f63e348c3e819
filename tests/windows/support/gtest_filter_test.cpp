// The filter reading skipUnlessElevated holds a case to, against GoogleTest's documented
// --gtest_filter: ':' between patterns, '-' before the negative ones, '*' and '?' as wildcards.
#include "gtest_filter.h"

#include <gtest/gtest.h>

namespace zor::test {
namespace {

TEST(GtestFilter, ReadsAsGoogleTestDoes) {
    const struct {
        const char* filter;
        const char* name;
        bool matches;
    } cases[] = {
        {"Msi/PerMachine.*:OnPath/PerMachine.*:OnPathBoth.*", "OnPath/PerMachine.AddToPathZeroLeavesEveryPathAlone",
         true},
        {"Msi/PerMachine.*:OnPath/PerMachine.*:OnPathBoth.*", "OnPathBoth.EachKeepsItsOwnEntry", true},
        {"Msi/PerMachine.*:OnPath/PerMachine.*:OnPathBoth.*", "OnPath/PerUser.AddToPathZeroLeavesEveryPathAlone",
         false},
        {"Msi/PerMachine.*", "Msi/PerMachineX.Case", false},
        {"*Machine*", "Msi/PerMachine.Case", true},
        {"A.?", "A.b", true},
        {"A.?", "A.bc", false},
        {"A.*-A.b", "A.b", false},
        {"A.*-A.b:A.c", "A.d", true},
        {"-A.b", "B.c", true},
        {"A.b", "A.bc", false},
        {"*a*b*", "xaybz", true},
        {"*a*b", "xaybz", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filterMatches(c.filter, c.name), c.matches) << c.filter << " against " << c.name;
    }
}

}  // namespace
}  // namespace zor::test
