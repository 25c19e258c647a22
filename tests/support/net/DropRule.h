#pragma once

// A lossy network inside the test's private namespace: an nftables rule that
// drops, at random, one UDP datagram in `oneIn` that leaves any interface,
// for as long as the object lives. Only for binaries run through
// run_in_netns.sh, whose namespace the rule dies with.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace corvane {
namespace testing_support {

class DropRule {
public:
    // Installed() tells whether nft took the rule.
    explicit DropRule(unsigned oneIn)
    {
        m_Installed = Nft({"add", "table", "inet", kTable}) &&
                      Nft({"add", "chain", "inet", kTable, "out",
                           "{ type filter hook output priority 0 ; policy accept ; }"}) &&
                      Nft({"add", "rule", "inet", kTable, "out", "meta", "l4proto", "udp", "numgen", "random",
                           "mod", std::to_string(oneIn), "==", "0", "counter", "drop"});
    }
    ~DropRule() { Nft({"delete", "table", "inet", kTable}); }

    DropRule(const DropRule&) = delete;
    DropRule& operator=(const DropRule&) = delete;

    bool Installed() const { return m_Installed; }

private:
    static constexpr const char* kTable = "corvane_test_drop";

    // nft with these arguments, no shell in between; whether it succeeded.
    static bool Nft(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> words{"nft"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            return false;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool m_Installed = false;
};

} // namespace testing_support
} // namespace corvane
