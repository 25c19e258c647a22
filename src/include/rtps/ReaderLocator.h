#pragma once

#include <cstdint>

#include "core/RTPSTypes.h"

namespace corvane {

// One destination of a best-effort writer, counted by the matched readers
// that named it: several remote readers may share one locator, and the
// locator stays as long as one of them is matched.
class ReaderLocator {
public:
    // Only the map's value type; never a live entry.
    ReaderLocator() = default;
    explicit ReaderLocator(const Locator_t& locator) : m_Locator(locator), m_ReferenceCount(1) {}

    const Locator_t& getLocator() const { return m_Locator; }
    int32_t getReferenceCount() const { return m_ReferenceCount; }

    // Each returns the new count.
    int32_t addReference() { return ++m_ReferenceCount; }
    int32_t removeReference() { return --m_ReferenceCount; }
    bool isLastReference() const { return m_ReferenceCount == 1; }

private:
    Locator_t m_Locator;
    int32_t m_ReferenceCount = 0;
};

} // namespace corvane
