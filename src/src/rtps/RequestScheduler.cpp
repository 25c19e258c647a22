#include "rtps/RequestScheduler.h"

#include "rtps/RequestClock.h"

namespace corvane {

RequestScheduler::RequestScheduler(MessageProcessor* processor, MessageTransmitter* transmitter,
                                   EndpointRegistry* registry, RequestClock* clock)
    : m_pProcessor(processor),
      m_pTransmitter(transmitter),
      m_pRegistry(registry),
      m_pClock(clock != nullptr ? clock : RequestClock::System())
{
}

RequestScheduler::~RequestScheduler() = default;

Time_t RequestScheduler::Now() const
{
    return m_pClock->Now();
}

} // namespace corvane
