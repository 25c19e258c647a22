#pragma once

// The depth of the deepest element in the tree TinyXML builds from text, the
// element it failed on included: what the nesting measure of the log
// configuration must never fall below. Shared by the tests and the fuzz
// target of the configuration loader.

#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace corvane_test {

inline int ParsedDepth(const std::string& text)
{
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
            if (child->ToElement() != nullptr) {
                pending.emplace_back(child, depth + 1);
            }
        }
    }
    return deepest;
}

} // namespace corvane_test
