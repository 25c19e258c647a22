/*
 * Gives the transport base class its receive-thread loop and plain fallbacks that a concrete
 * transport such as MessageTransmitterUDP replaces: a send without waiting that simply sends, a
 * pieced send that joins the pieces first, and a dispatch read that only takes from the ring. The
 * receive loop runs ReceiveMessage until IsRunning turns false, then records the stop and calls
 * SetStopped.
 */
#include "messaging/MessageTransmitter.h"
#include "platform/Console.h"

#include <cstdio>
#include <cstring>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "messaging/ReceiveBuffer.h"
#include "platform/Utility.h"

namespace corvane {

uint32_t MessageTransmitter::TransmitRun(void* transmitter)
{
    MessageTransmitter* self = static_cast<MessageTransmitter*>(transmitter);
    ConsolePrint("Create TransmitRun \n");
    while (self->IsRunning()) {
        // A pass waits for its sockets; only one that failed without waiting
        // gives the processor up before the next, so that a broken socket
        // cannot starve the other threads.
        const int32_t result = self->ReceiveMessage();
        if (result != TRANSMIT_OK && result != RECEIVE_TIMEOUT) {
            SleepMs(0);
        }
    }
    const int32_t logId = self->m_pReceiveBuffer->GetLogId();
    for (const int type : {DDSLogType::Info, DDSLogType::Error, DDSLogType::Write, DDSLogType::Recv}) {
        LogF(logId, type, GUID_UNKNOWN, "Stop Recv Thread Sucess");
    }
    ConsolePrint("Stop Recv Thread .. \n");
    SleepMs(1);
    self->SetStopped();
    return 0;
}

int32_t MessageTransmitter::MessageSendWithoutWait(const std::list<Locator_t>& sources,
                                                   const std::list<Locator_t>& destinations, char* data,
                                                   uint32_t length)
{
    // Nothing here waits less: the result is whatever MessageSend returns.
    return MessageSend(sources, destinations, data, length);
}

int32_t MessageTransmitter::MessageSendPieces(const std::list<Locator_t>& sources,
                                              const std::list<Locator_t>& destinations, const DatagramPieces& pieces,
                                              bool withoutWait)
{
    std::vector<char> joined;
    char* data = const_cast<char*>(pieces.head);
    // Pieces that are not one block are copied into joined, which outlives the send, since the
    // plain sends take one buffer.
    if (!pieces.IsWhole()) {
        joined = pieces.Joined();
        data = joined.data();
    }
    return withoutWait ? MessageSendWithoutWait(sources, destinations, data, pieces.Length())
                       : MessageSend(sources, destinations, data, pieces.Length());
}

bool MessageTransmitter::ReceiveForDispatch(char* buffer, uint32_t capacity, uint32_t* length, int /*waitMs*/)
{
    // waitMs goes unused: the wait, if any, is the one of ReceiveBuffer::Read.
    return m_pReceiveBuffer->Read(buffer, capacity, length) == ReceiveBuffer::READ_OK;
}

} // namespace corvane
