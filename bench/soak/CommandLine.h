#pragma once

// "--name value" pairs, each name known in advance; anything else is a usage
// error.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace soak {

class CommandLine {
public:
    // False when an argument is not one of names or has no value.
    bool parse(int argc, char** argv, const std::set<std::string>& names)
    {
        for (int i = 1; i < argc; i += 2) {
            const std::string name = argv[i];
            if (names.count(name) == 0 || i + 1 >= argc) {
                return false;
            }
            m_values[name] = argv[i + 1];
        }
        return true;
    }

    bool has(const std::string& name) const { return m_values.count(name) != 0; }

    std::string text(const std::string& name, const std::string& fallback) const
    {
        const auto found = m_values.find(name);
        return found == m_values.end() ? fallback : found->second;
    }

    // False when the value is there but not a whole number within [low, high].
    bool number(const std::string& name, int64_t low, int64_t high, int64_t& value) const
    {
        const auto found = m_values.find(name);
        if (found == m_values.end()) {
            return true;
        }
        const char* text = found->second.c_str();
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(text, &end, 10);
        if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high) {
            return false;
        }
        value = parsed;
        return true;
    }

private:
    std::map<std::string, std::string> m_values;
};

} // namespace soak
