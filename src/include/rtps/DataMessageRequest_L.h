#pragma once

#include <memory>

#include "core/CacheChange.h"
#include "rtps/Request.h"

namespace corvane {

class StatelessWriter;

// A stateless writer's new change to every reader locator, sent by the
// writer's own DataSend on the writing thread. The request owns the change:
// Execute drops it after sending, the destructor if Execute did not run.
class DataMessageRequest_L : public Request {
public:
    static constexpr const char* KIND_NAME = "Data_L";

    DataMessageRequest_L(StatelessWriter* writer, _CACHE_CHANGE* change, MessageProcessor* processor,
                         MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                         const Time_t& endTime);

    int32_t Execute() override;
    // The same without any wait, for the dispatch thread: only an
    // unfragmented change, while the send lock is free and the sockets have
    // room. False when it did not go (then the request still owns the
    // change, and the caller queues it for the send thread with
    // releaseChange).
    bool TryExecute();
    // A request queued for the send thread: it finds its writer by entity id
    // when it runs, as the writer may be gone by then.
    void sendFromQueue() { m_bQueued = true; }

    _CACHE_CHANGE* getChange() const { return m_pChange.get(); }
    _CACHE_CHANGE* releaseChange() { return m_pChange.release(); }

protected:
    int32_t Send(StatelessWriter* writer);

    StatelessWriter* const m_pWriter;
    std::unique_ptr<_CACHE_CHANGE> m_pChange;
    bool m_bQueued = false;
};

} // namespace corvane
