// Linked into every test binary that sends datagrams: it refuses to run
// anywhere but inside the private namespace that run_in_netns.sh makes.
#include <gtest/gtest.h>

#include <ifaddrs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

bool IsOwnInterface(const std::string& name)
{
    return name == "lo" || name == "cv0" || name == "cv1";
}

class NetNamespaceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* flag = std::getenv("CORVANE_NETNS");
        if (flag == nullptr || std::strcmp(flag, "1") != 0) {
            Refuse("CORVANE_NETNS is not set: start this binary through tests/netns/run_in_netns.sh");
        }
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            Refuse("cannot list the network interfaces");
        }
        std::set<std::string> foreign;
        for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_name != nullptr && !IsOwnInterface(it->ifa_name)) {
                foreign.insert(it->ifa_name);
            }
        }
        freeifaddrs(list);
        if (!foreign.empty()) {
            Refuse(("interface " + *foreign.begin() + " is visible: this is not a private network namespace").c_str());
        }
    }

private:
    [[noreturn]] static void Refuse(const char* why)
    {
        std::fprintf(stderr, "network test refused: %s\n", why);
        std::fflush(stderr);
        std::_Exit(1);
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NetNamespaceEnvironment);

}  // namespace
