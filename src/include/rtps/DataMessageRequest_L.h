#pragma once

#include <memory>

#include "rtps/Request.h"

namespace corvane {

class BestEffortSendQueue;

// The send thread's turn at a best-effort writer's send queue
// (BestEffortSendQueue): queued when a thread that never waits had to stop
// draining it. It finds the writer by entity id when it runs, checked out,
// as the writer may be gone by then; the queue owns the changes. Or, queued
// by a writer's deletion, it owns the queue the writer handed over
// (BestEffortSendQueue::HandOver) and sends what waits there.
class DataMessageRequest_L : public Request {
public:
    static constexpr const char* KIND_NAME = "Data_L";

    DataMessageRequest_L(const EntityId_t& writerId, MessageProcessor* processor, MessageTransmitter* transmitter,
                         EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime);
    // handedOver: the queue of the deleted writer writerId.
    DataMessageRequest_L(const EntityId_t& writerId, std::unique_ptr<BestEffortSendQueue> handedOver,
                         MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                         const Time_t& startTime, const Time_t& endTime);
    ~DataMessageRequest_L() override;

    // 0 drained; 1 when the writer is gone.
    int32_t Execute() override;

private:
    const std::unique_ptr<BestEffortSendQueue> m_pHandedOver;
};

} // namespace corvane
