#pragma once

#include <cstdint>
#include <list>

#include "core/RTPSTypes.h"
#include "rtps/RTPSEntity.h"

namespace corvane {

// An entity with a reliability kind and locators: the base of every RTPS
// reader and writer. Endpoints lock nothing themselves: a thread gets
// exclusive use of one by checking it out of its participant.
class Endpoint : public RTPSEntity {
public:
    explicit Endpoint(const GUID_t& guid);
    ~Endpoint() override;

    // DURATION_INFINITE here; readers and writers answer {0, 0}.
    virtual void getDurationValue(Time_t& value);
    virtual int32_t reservedHook();

    // 1 best effort, 2 reliable.
    int32_t getReliabilityKind() const { return m_ReliabilityKind; }
    // The source locators of everything this endpoint sends.
    std::list<Locator_t> getUnicastLocatorList() const { return m_UnicastLocatorList; }
    // The same without a copy: the list never changes once the endpoint is
    // registered.
    const std::list<Locator_t>& unicastLocators() const { return m_UnicastLocatorList; }
    // Set once, before the endpoint is registered with its participant.
    void setUnicastLocatorList(const std::list<Locator_t>& locators) { m_UnicastLocatorList = locators; }

protected:
    int32_t m_ReliabilityKind = 0;
    std::list<Locator_t> m_UnicastLocatorList;
    std::list<Locator_t> m_MulticastLocatorList;
};

} // namespace corvane
