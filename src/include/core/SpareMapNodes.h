#pragma once

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace corvane {

// Nodes erased from a std::map, kept for the next inserts into it. A writer's
// history and its reader proxies gain an entry on every write, on the writing
// thread, and lose a window of them when an acknowledgement comes, on the
// thread that took it in. Freed and allocated anew, each entry crosses
// between the two threads' allocator arenas, and the writing thread waits on
// its own arena's lock for the other thread's frees. Kept, they cost nothing.
// Not thread-safe: use it under the lock that guards the map.
template <class Map>
class SpareMapNodes {
public:
    using iterator = typename Map::iterator;
    using key_type = typename Map::key_type;
    using mapped_type = typename Map::mapped_type;

    explicit SpareMapNodes(size_t limit) : m_Limit(limit) {}

    // map.erase(it), its node kept while fewer than the limit are.
    iterator Erase(Map& map, iterator it)
    {
        if (m_Nodes.size() >= m_Limit) {
            return map.erase(it);
        }
        const iterator next = std::next(it);
        m_Nodes.push_back(map.extract(it));
        return next;
    }

    void Erase(Map& map, iterator first, iterator last)
    {
        while (first != last) {
            first = Erase(map, first);
        }
    }

    // Erases the entry under key, if any; whether there was one.
    bool Erase(Map& map, const key_type& key)
    {
        const iterator it = map.find(key);
        if (it == map.end()) {
            return false;
        }
        Erase(map, it);
        return true;
    }

    // map.emplace(key, value), in a kept node when there is one.
    std::pair<iterator, bool> Emplace(Map& map, const key_type& key, mapped_type value)
    {
        if (m_Nodes.empty()) {
            return map.emplace(key, std::move(value));
        }
        // One look finds both a present key and the place for a new one.
        const iterator place = map.lower_bound(key);
        if (place != map.end() && !map.key_comp()(key, place->first)) {
            return {place, false};
        }
        typename Map::node_type node = std::move(m_Nodes.back());
        m_Nodes.pop_back();
        node.key() = key;
        node.mapped() = std::move(value);
        return {map.insert(place, std::move(node)), true};
    }

    // Keeps nodes extracted elsewhere (without the lock) while fewer than
    // the limit are; what is not kept stays in `nodes`.
    void Keep(std::vector<typename Map::node_type>& nodes)
    {
        while (!nodes.empty() && m_Nodes.size() < m_Limit) {
            m_Nodes.push_back(std::move(nodes.back()));
            nodes.pop_back();
        }
    }

    size_t KeptCount() const { return m_Nodes.size(); }

private:
    const size_t m_Limit;
    std::vector<typename Map::node_type> m_Nodes;
};

} // namespace corvane
