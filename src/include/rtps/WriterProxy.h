#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "core/CacheChange.h"
#include "core/RTPSTypes.h"
#include "rtps/DeliveredWindow.h"

namespace corvane {

class Endpoint;
class RequestScheduler;

// What a StatefulReader knows of one matched remote writer: where its ACKNACK
// and NACK_FRAG go, the highest number up to which everything was delivered
// or given up (maxAvailableNum), and for each later number it has heard of
// the state of that change and, while it waits for delivery or is being
// reassembled, the change itself.
//
// No lock of its own: everything that changes it runs with its reader checked
// out of the participant (the dispatch thread, or a request of the send
// thread that checked the reader out). Requests name a proxy by the writer's
// GUID and look it up when they run, so removing a proxy never leaves a
// request with a dangling pointer.
//
// The proxy owns every change its entries hold: the entries that erase them
// delete them, and so does the destructor.
class WriterProxy {
public:
    // A HEARTBEAT enters at most this many numbers, from the first one the
    // reader may still need: an ACKNACK cannot name more anyway, and a peer
    // announcing a range of 2^63 must not make us allocate for it.
    static constexpr uint32_t MAX_HEARTBEAT_RANGE = 256;
    // At most this many numbers are tracked at once. When a new number comes
    // in over the bound, the highest tracked one gives way if it is above the
    // newcomer (its change is deleted and will be asked for again); otherwise
    // the newcomer is refused. The lowest numbers are the ones delivery waits
    // for, so they are kept.
    static constexpr size_t MAX_TRACKED_CHANGES = 4096;
    // How long a reassembly asked for by NACK_FRAG waits for its repair
    // while the writer writes on, before it is asked for again. Our writers
    // send a fragment to a reader again at most once per 2 ms, so an earlier
    // request repeats one that is being answered; a later one covers a
    // request or repair that was lost. A heartbeat that announces nothing
    // new asks for the reader's state and ends the wait.
    static constexpr uint64_t REPAIR_WAIT_MS = 2;

    // One entry of m_ChangesFromWriter. fragmentSize is the fragment size the
    // first DATA_FRAG of a reassembly announced (0 while none did): later
    // fragments of that change must announce the same. repairAskedAt is when
    // its missing fragments were last asked for, if repairAsked.
    struct Entry : ChangeFromWriter {
        uint32_t fragmentSize = 0;
        bool repairAsked = false;
        Time_t repairAskedAt{0, 0};
    };

    WriterProxy(const GUID_t& remoteWriterGuid, const std::list<Locator_t>& unicastLocatorList,
                const std::list<Locator_t>& multicastLocatorList);
    // Deletes the changes still held.
    ~WriterProxy();

    WriterProxy(const WriterProxy&) = delete;
    WriterProxy& operator=(const WriterProxy&) = delete;

    // Called by discovery before the proxy is handed to a reader. Returns 0.
    int32_t setTopicInfo(int32_t logId, const std::string& topicName);

    GUID_t getGuid() const { return remoteWriterGuid; }
    std::list<Locator_t> getUnicastLocatorList() const { return unicastLocatorList; }

    // The entry of sn, created {UNKNOWN, no change} when absent; null when the
    // tracking bound refuses a new entry.
    Entry* getChangeFromWriter(const SequenceNumber_t& sn);
    // Moves maxAvailableNum over the RECEIVED entries that follow it without a
    // gap and returns it.
    SequenceNumber_t available_changes_max();
    // Hands over the change of the lowest entry when its number is at most
    // max, erasing the entry; null (with a record) otherwise.
    _CACHE_CHANGE* getAvailableChanges(const SequenceNumber_t& max);
    // maxAvailableNum + 1; erases the entry of the new value, deleting the
    // change it still holds. Returns the number of entries erased.
    int32_t advanceAvailableMax();
    // Puts change into the entry of its sequenceNumber. complete says whether
    // it is the whole sample (status RECEIVED) or a reassembly under way
    // (status kept). The entry keeps one change: a complete change the entry
    // already holds wins over a second copy, which is deleted; a complete
    // change replaces (and deletes) a partial reassembly. Returns 0, or 1 when
    // change was not kept (deleted: a duplicate, or refused by the tracking
    // bound).
    int32_t storeChange(_CACHE_CHANGE* change, bool complete);
    // When change is the next in the writer's order (maxAvailableNum + 1):
    // moves maxAvailableNum onto it and erases its entry, deleting the
    // partial reassembly the entry held unless that is change itself, and
    // returns true; the caller delivers change. False, nothing changed,
    // otherwise: storeChange parks it.
    bool takeNextInOrder(const _CACHE_CHANGE& change);
    // Entry of sn present: RECEIVED, 0. Absent: record, 1.
    int32_t received_change_set(const SequenceNumber_t& sn);
    // Enters the numbers a HEARTBEAT announces as MISSING, from the larger of
    // firstSN and maxAvailableNum + 1, at most MAX_HEARTBEAT_RANGE of them;
    // existing entries keep their state. Returns 0.
    int32_t checkCacheChange(const SequenceNumber_t& firstSN, const SequenceNumber_t& lastSN);
    // Gives up everything below firstSN that did not come whole (deleting the
    // reassemblies held there) and raises maxAvailableNum to firstSN - 1 when
    // it is lower; RECEIVED entries stay, for getAvailableChanges. Returns 0.
    int32_t lost_changes_update(const SequenceNumber_t& firstSN);
    // Every UNKNOWN entry up to lastSN becomes MISSING; notes whether lastSN
    // is above every last number announced before. Returns 0.
    int32_t missing_changes_update(const SequenceNumber_t& lastSN);
    // Fills set (passed in as a default set) with the MISSING numbers: base
    // the lowest of them, at most 256 bits; base maxAvailableNum + 1 and no
    // bits when nothing is to be asked for. A reassembly that awaits its
    // repair at now (asked for less than REPAIR_WAIT_MS ago, and the last
    // HEARTBEAT announced a new number) keeps the base
    // at or below it, but its bit stays clear. Returns 0.
    int32_t missing_changes(SequenceNumberSet& set, const Time_t& now);
    // Queues one NACK_FRAG request on immediate for each MISSING entry that
    // holds a reassembly under way and does not await its repair at now: its
    // missing fragments, and those above the highest one received. Notes
    // now as the time they were asked for. Returns 0.
    int32_t queueNackFragRequests(Endpoint* reader, RequestScheduler* immediate, const Time_t& now);
    // Whether queueNackFragRequests would queue anything at now.
    bool hasNackFragRequests(const Time_t& now) const;
    // While more than n entries are left, deletes the lowest one with its
    // change. Returns 0.
    int32_t trimChanges(uint32_t n);

    // Hands over the change of sn's entry and erases the entry (a best-effort
    // reassembly that completed); null when there is none.
    _CACHE_CHANGE* detachChange(const SequenceNumber_t& sn);

    // The best-effort duplicate filter: whether sn was delivered already, and
    // noting that it was. Remembers the DeliveredWindow::SIZE numbers up to
    // the highest one delivered.
    bool wasDelivered(const SequenceNumber_t& sn) const { return m_Delivered.Contains(sn); }
    void setDelivered(const SequenceNumber_t& sn) { m_Delivered.Insert(sn); }

    SequenceNumber_t getMaxAvailableNum() const { return maxAvailableNum; }
    size_t getChangeCount() const { return m_ChangesFromWriter.size(); }
    // The entry of sn without creating it; null when absent.
    const Entry* findChange(const SequenceNumber_t& sn) const;

    // The counts of the next ACKNACK and the next NACK_FRAG the reader sends
    // this writer: each one more than the last of its kind, from 1 on. A
    // writer ignores a request whose count it has seen, so a request for the
    // same missing change asked again must count anew. Taken with the reader
    // checked out.
    int32_t nextAckNackCount() { return ++m_AckNackCount; }
    int32_t nextNackFragCount() { return ++m_NackFragCount; }

private:
    // A change held by an entry that is not RECEIVED is a reassembly under
    // way, whatever its size.
    static bool IsReassembly(const Entry& entry) { return entry.status == MISSING && entry.change != nullptr; }
    bool AwaitsRepair(const Entry& entry, const Time_t& now) const;
    using ChangeMap = std::map<SequenceNumber_t, Entry>;

    // Makes room for a new entry sn under MAX_TRACKED_CHANGES; false when sn
    // is to be refused.
    bool MakeRoomFor(const SequenceNumber_t& sn);
    ChangeMap::iterator EraseEntry(ChangeMap::iterator entry);

    const GUID_t remoteWriterGuid;
    const std::list<Locator_t> unicastLocatorList;
    const std::list<Locator_t> multicastLocatorList;
    ChangeMap m_ChangesFromWriter;
    SequenceNumber_t maxAvailableNum = SEQUENCENUMBER_ZERO;
    // The highest last number a HEARTBEAT of the writer announced, and
    // whether the latest one raised it: the writer is writing on.
    SequenceNumber_t m_AnnouncedLast = SEQUENCENUMBER_ZERO;
    bool m_AnnouncedNew = false;
    int32_t m_AckNackCount = 0;
    int32_t m_NackFragCount = 0;
    int32_t logId = 0;
    std::string topicName;
    // What a best-effort reader delivered from this writer.
    DeliveredWindow m_Delivered;
};

} // namespace corvane
