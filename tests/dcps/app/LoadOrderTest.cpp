// The library's load-time objects exist before any initialiser of the
// application runs: the shared library is initialised first.
#include "dcps/Corvane.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct SeenAtApplicationLoad {
    DomainParticipantFactory* factory = DomainParticipantFactory::get_instance();
    DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
};

const SeenAtApplicationLoad g_seenAtLoad;

TEST(LoadOrder, FactoryAndLogFactoryExistBeforeTheApplicationsOwnInitialisers)
{
    EXPECT_NE(g_seenAtLoad.factory, nullptr);
    EXPECT_NE(g_seenAtLoad.logs, nullptr);
    EXPECT_EQ(g_seenAtLoad.factory, DomainParticipantFactory::get_instance());
    EXPECT_EQ(g_seenAtLoad.logs, DDSLogManagementFactory::GetInstance());
}

} // namespace
} // namespace corvane
