#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "rtps/BestEffortSendQueue.h"
#include "rtps/ReaderLocator.h"
#include "rtps/Writer.h"

namespace corvane {

// The writer of a best-effort DCPS writer (the SPDP announcer among them):
// no per-reader state, only the distinct locators of its matched readers,
// each counted by the readers that named it. Every change goes once to every
// locator, through the writer's send queue (BestEffortSendQueue, where the
// send path is described); no HEARTBEAT, no ACKNACK.
//
// Discovery changes the locators from its own threads while a send reads
// them, so the map has a mutex of its own (a leaf: nothing is called while
// it is held).
class StatelessWriter : public Writer {
public:
    using LocatorMap = std::map<Locator_t, ReaderLocator>;
    // One source and one destination, each a list of one, as the
    // transmitter takes them.
    struct SendRoute {
        std::list<Locator_t> source;
        std::list<Locator_t> destination;
    };
    // Where a send goes: the writer's own addresses and the distinct
    // locators of its readers; routes pairs them, every source with every
    // destination in the order the transmitter sends a datagram to both
    // lists, for a send that has to know where it stopped.
    struct SendLocators {
        std::list<Locator_t> sources;
        std::list<Locator_t> destinations;
        std::vector<SendRoute> routes;
    };

    StatelessWriter(const GUID_t& guid, const DataWriterQos& qos, const RequestSchedulers& schedulers);
    ~StatelessWriter() override;

    // Returns 0.
    int32_t reader_locator_add(const Locator_t& locator);
    // 0; 1 with a record when the locator is not there.
    int32_t reader_locator_remove(const Locator_t& locator);
    // Distinct locators, not readers.
    int32_t getMatchedReaderCount() override;
    LocatorMap getMatchedLocatorMap();
    // A snapshot that reader_locator_add and _remove replace rather than
    // change: a send copies no list, and the snapshot outlives the writer's
    // check-out (the datagram leaves after the writer is returned).
    std::shared_ptr<const SendLocators> sendLocators();

    // Takes the change over and sends it to every locator through the send
    // queue. Returns 0.
    int32_t DataSend(_CACHE_CHANGE* change) override;
    // DataSend in two steps (BestEffortSendQueue::Append and DrainAsWriter):
    // a data writer appends in its write mutex and, when this returns true,
    // calls SendQueued once it let go of it.
    bool QueueForSend(_CACHE_CHANGE* change);
    void SendQueued() { m_SendQueue.DrainAsWriter(); }
    // The send thread's turn at the send queue (DataMessageRequest_L).
    void DrainSendQueue() { m_SendQueue.DrainFromSendThread(); }
    // Changes waiting in the send queue.
    size_t QueuedChangeCount() const { return m_SendQueue.WaitingCount(); }
    // Removes sn from the history, if the writer has one. Returns 0.
    int32_t removeChange(const SequenceNumber_t& sn) override;

private:
    // With m_Mutex held, after the map changed.
    void RenewSendLocators();
    static std::shared_ptr<const SendLocators> MakeSendLocators(const std::list<Locator_t>& sources,
                                                                const LocatorMap& readers);

    LocatorMap m_MatchedLocatorMap;
    std::shared_ptr<const SendLocators> m_pSendLocators;
    std::mutex m_Mutex;
    // Last: its changes go before the rest of the writer.
    BestEffortSendQueue m_SendQueue;
};

} // namespace corvane
