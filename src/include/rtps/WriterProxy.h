#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "core/RTPSTypes.h"
#include "messaging/SubMessages.h"
#include "rtps/DeliveredWindow.h"
#include "rtps/Reassembly.h"

namespace corvane {

class PayloadPool;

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
// The proxy owns every change and reassembly its entries hold: the entries
// that erase them delete them, and so does the destructor.
//
// A peer can send datagrams under the writer's name, so what the proxy holds
// is bounded whatever they claim: MAX_TRACKED_CHANGES numbers, and the
// octets of the reassemblies under way (ReassemblyBound).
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
    // How long a change asked for by ACKNACK, or a reassembly by NACK_FRAG,
    // waits for its repair before it is asked for again: until the writer
    // could have answered.
    // Writers send a fragment again at most once per response window (ours
    // once per round trip, at least ReaderProxy::ROUND_TRIP_FLOOR_MS) and a reader answers
    // once per window, so an earlier request only repeats one that is being
    // answered; a later one covers a request or repair that was lost. Two
    // windows and a tick of the millisecond clock.
    static constexpr uint64_t REPAIR_WAIT_MS = 5;
    // Beyond the LAN the wait follows the round trip of a repair (an
    // estimate that moves an eighth of the way to each measurement, from a
    // request to the first DATA or fragment that answers it, Entry::
    // repairFront): a change or reassembly is asked for again
    // REPAIR_WAIT_ROUND_TRIPS_PERCENT of that after it was asked, at least
    // REPAIR_WAIT_MS and at most MAX_REPAIR_WAIT_MS (a heartbeat period); a
    // repair's fragments come over a while, not at once. Before any request
    // was answered, MAX_REPAIR_WAIT_MS.
    // That wait is for asking again unprompted. A HEARTBEAT that
    // announces a change whose reassembly lacks fragments, and comes a
    // repair wait after they were asked for (reckoned from the HEARTBEAT's
    // round trip at matching until a repair was measured), says that the
    // writer has had time to
    // repair them: what is still missing was lost again (a writer puts a
    // HEARTBEAT behind its repairs), and the answer asks for it again
    // rather than MAX_REPAIR_WAIT_MS after the request. A change asked for
    // whole keeps the wait: a writer may announce changes it has still to
    // send.
    static constexpr uint64_t REPAIR_WAIT_ROUND_TRIPS_PERCENT = 150;
    static constexpr uint64_t MAX_REPAIR_WAIT_MS = 500;
    // The reader answers one writer's HEARTBEATs with requests (an ACKNACK
    // that asks for changes, NACK_FRAGs) at most once in this many
    // milliseconds: the first at once, those that come within the window
    // together, by one answer when it has passed, made from what the reader
    // holds then. A writer that puts a HEARTBEAT behind every fragment
    // otherwise got an answer per fragment, each asking again for what was
    // on its way. An answer that asks for nothing goes at once.
    static constexpr uint64_t HEARTBEAT_RESPONSE_WINDOW_MS = 2;
    // Late is not lost: a change a HEARTBEAT announces, or the rest of a
    // reassembly, is first asked for this long after the heartbeat came
    // (and after its last fragment came), so that data the heartbeat
    // overtook on the way can arrive first (the heartbeat response delay
    // of RTPS): the round trip, at most MAX_HEARTBEAT_RESPONSE_DELAY_MS (the
    // jitter of a long path is a few milliseconds); nothing on a LAN (a
    // round trip of at most LAN_ROUND_TRIP_MS, which a loaded machine's
    // scheduling reaches), where nothing overtakes, nor before the round
    // trip is known.
    static constexpr uint64_t MAX_HEARTBEAT_RESPONSE_DELAY_MS = 5;
    static constexpr uint64_t LAN_ROUND_TRIP_MS = 3;
    // What one NACK_FRAG asks for.
    struct FragmentRequest {
        SequenceNumber_t sn;
        FragmentNumberSet fragments;
    };

    // The octets of reassemblies under way kept per writer beyond the largest
    // sample the reader accepts: room for the bitmaps and first fragments of
    // the samples after the one that is nearly whole.
    static constexpr size_t REASSEMBLY_SLACK = 4u * 1024 * 1024;
    // The most octets the reassemblies of one writer hold at once, for a
    // reader that accepts samples of up to largestSample octets: one such
    // sample always fits, however many forged ones came before it.
    static size_t ReassemblyBound(uint32_t largestSample) { return size_t{largestSample} + REASSEMBLY_SLACK; }

    // One entry of m_ChangesFromWriter. change is a whole sample (the entry
    // is RECEIVED, or the change is on its way to be); reassembly a sample
    // whose fragments are coming. repairAskedAt is when it (or its missing
    // fragments) was last asked for, if repairAsked.
    struct Entry : ChangeFromWriter {
        std::unique_ptr<Reassembly> reassembly;
        bool repairAsked = false;
        Time_t repairAskedAt{0, 0};
        // Data came since it was last asked for: the round trip of that
        // request is measured.
        bool repairMeasured = false;
        // It was asked for again before anything came for the request
        // before: what comes may answer either, and measures nothing.
        bool repairRepeated = false;
        // The fragments below this number that were missing when it was
        // asked for answer the request: the holes behind the highest one
        // received then. Those above it may be originals still on their
        // way. Every fragment of a change asked for whole.
        uint32_t repairFront = 0;
        // A HEARTBEAT came a prompted repair wait or more after it was last
        // asked for: it may be asked for again at once.
        bool announcedAgain = false;
        // When a HEARTBEAT first announced it missing, if heard.
        bool heard = false;
        Time_t heardAt{0, 0};
        // When the last fragment of its reassembly came.
        Time_t lastFragmentAt{0, 0};
        // m_HeartbeatsTaken when the last fragment was placed.
        uint64_t lastFragmentAtHeartbeat = 0;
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
    // Puts a whole sample into the entry of its sequenceNumber, RECEIVED;
    // it replaces (and deletes) a reassembly of that number. The entry keeps
    // one change: one it holds already wins over a second copy, which is
    // deleted. Returns 0, or 1 when change was not kept (deleted: a
    // duplicate, or refused by the tracking bound).
    int32_t storeChange(_CACHE_CHANGE* change);
    // What addFragment did with a DATA_FRAG.
    enum class FragmentResult {
        Refused,    // over a bound, or out of memory: the writer sends it again
        Taken,      // placed, or nothing new (the sample or fragment is here)
        Completed,  // the sample is whole: handed over in `sample`
    };
    // Places the fragments a DATA_FRAG carries in full (the caller checked it
    // against the sample it announces) into the reassembly of sn, starting
    // one, or starting it over when the fragment announces another sample or
    // fragment size: the writer's own fragments win over a forged or stale
    // layout. The reassemblies together stay within `bound` octets: to make
    // room, those farthest ahead of sn are given up (and asked for again);
    // when none is, the fragment is refused. Completed: the reassembly is
    // gone and `sample` is its buffer (sampleSize octets, from new[]), the
    // caller's; the entry stays, its status unchanged. now: when it came;
    // the first fragment that answers a request (repairFront) measures the
    // round trip of a repair.
    FragmentResult addFragment(const SequenceNumber_t& sn, const DataFragSubMessage& fragment, const char* payload,
                               uint32_t length, PayloadPool& pool, size_t bound, const Time_t& now, char*& sample);
    // Octets the reassemblies under way hold now.
    size_t getReassemblyOctets() const { return m_ReassemblyOctets; }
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
    // Forgets every entry above lastSN that did not come whole, except a
    // reassembly that took a fragment since the previous HEARTBEAT and
    // what was heard of, or took a fragment, within the response delay
    // before now: the writer's HEARTBEAT says it has written nothing there,
    // so they are forged or stale, and asking for them would go on for as
    // long as its numbers stay below them. A growing reassembly may belong
    // to a sample written after the HEARTBEAT took its numbers, and a
    // HEARTBEAT that data overtook on the way is older than that data; a
    // forged one that keeps growing stays within the reassembly bound.
    void forgetBeyond(const SequenceNumber_t& lastSN, const Time_t& now);
    // Every UNKNOWN entry up to lastSN becomes MISSING. Returns 0.
    int32_t missing_changes_update(const SequenceNumber_t& lastSN);
    // Fills set (passed in as a default set) with the MISSING numbers: base
    // the lowest of them, at most 256 bits; base maxAvailableNum + 1 and no
    // bits when nothing is to be asked for. A reassembly under way keeps the
    // base at or below it, but its bit stays clear: its missing fragments
    // are asked for by NACK_FRAG (fragmentRequests). Returns 0.
    int32_t missing_changes(SequenceNumberSet& set);
    // What the reader's ACKNACK asks for at now: the same set, with the bits
    // of only those changes that may be asked for at now (nextRequestAt).
    void changeRequests(SequenceNumberSet& set, const Time_t& now) const;
    // Whether a change or reassembly is missing that a request would name,
    // now or later; at: the earliest moment one may be asked for. A change
    // or fragment is asked for first a response delay after the HEARTBEAT
    // that announced it (MAX_HEARTBEAT_RESPONSE_DELAY_MS), then again only
    // once the writer could have repaired it (RepairWaitMs).
    bool nextRequestAt(Time_t& at) const;
    // What the reader asks for by NACK_FRAG at now: for each MISSING entry
    // that holds a reassembly under way and may be asked for at now
    // (nextRequestAt), its missing fragments and those above the highest
    // one received,
    // in as many sets of 256 as they need, lowest number first, at most
    // `most` sets in all.
    std::vector<FragmentRequest> fragmentRequests(const Time_t& now, size_t most);
    // An answer that asks for the changes of `changes` and for fragments by
    // `fragments` went at now: they were asked for then. Only once it went:
    // an answer that found no room leaves its requests to the one that
    // goes in its place.
    void requestsWent(const SequenceNumberSet& changes, const std::vector<FragmentRequest>& fragments,
                      const Time_t& now);
    // A whole DATA of sn came at now: the first since sn was asked for
    // measures the round trip of a repair.
    void noteDataArrived(const SequenceNumber_t& sn, const Time_t& now);
    // The reader asked the writer for a HEARTBEAT at now (a newly matched
    // writer is asked what it has): the next one measures the round trip.
    void noteHeartbeatAsked(const Time_t& now);
    // A HEARTBEAT that announces changes up to lastSN came at now, after
    // checkCacheChange and missing_changes_update: the changes it announced
    // missing for the first time are heard of now, and the reassemblies it
    // announces that were asked for a prompted repair wait or more ago
    // (RepairWaitMs) may be asked for again.
    void noteHeartbeat(const Time_t& now, const SequenceNumber_t& lastSN);
    // The estimate of the round trip of a repair in milliseconds; 0 while
    // unknown.
    uint64_t repairRoundTripMs() const { return m_RepairRoundTripMs; }

    // The pacing of the reader's answers that ask for something
    // (HEARTBEAT_RESPONSE_WINDOW_MS). Whether such an answer may go at now;
    // when not, `due` is when it may.
    bool answerMayGo(const Time_t& now, Time_t& due) const;
    // Whether an answer is queued that has not gone yet, as of now, and
    // goes by `by`: the HEARTBEATs that come meanwhile are answered by it.
    bool answerQueued(const Time_t& now, const Time_t& by) const;
    // An answer is queued to go at due. One answer is queued at a time: a
    // sooner one takes the place of one queued before, which goes without
    // sending anything (answerCurrent). Returns the new answer's ticket.
    uint32_t answerQueuedFor(const Time_t& due);
    // Whether the queued answer of this ticket is still the one to go.
    bool answerCurrent(uint32_t ticket) const { return ticket == m_AnswerTicket; }
    // An answer goes at now (any answer stands for those queued before it);
    // asks: it asks for changes or fragments, and the next one that does
    // waits for the window.
    void answerGoes(const Time_t& now, bool asks);
    // While more than n entries are left, deletes the lowest one with its
    // change. Returns 0.
    int32_t trimChanges(uint32_t n);

    // Erases sn's entry (a best-effort sample that completed), handing over
    // the change it held; null when it held none.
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
    // A reassembly under way of a number the writer announced: what a
    // NACK_FRAG may ask for.
    static bool IsReassembly(const Entry& entry) { return entry.status == MISSING && entry.reassembly != nullptr; }
    // A MISSING entry that a request would name: a change, or a reassembly
    // that lacks fragments.
    static bool NeedsRequest(const Entry& entry);
    // When a request may name the entry next.
    Time_t AskableFrom(const Entry& entry) const;
    // A reassembly that lacks fragments and may be asked for at now: what a
    // NACK_FRAG asks for.
    bool NeedsFragmentRequest(const Entry& entry, const Time_t& now) const;
    static void NoteAsked(Entry& entry, const Time_t& now);
    // Data came at now for the entry: the first since it was asked for
    // measures the round trip.
    void NoteRepairArrived(Entry& entry, const Time_t& now);
    void AddRoundTripSample(uint64_t ms);
    // Fills set as missing_changes does; with `now`, only the entries that
    // may be asked for then get their bit.
    void FillMissing(SequenceNumberSet& set, const Time_t* now) const;
    using ChangeMap = std::map<SequenceNumber_t, Entry>;

    // Makes room for a new entry sn under MAX_TRACKED_CHANGES; false when sn
    // is to be refused.
    bool MakeRoomFor(const SequenceNumber_t& sn);
    ChangeMap::iterator EraseEntry(ChangeMap::iterator entry);
    // Gives up the entry's reassembly, if any.
    void DropReassembly(Entry& entry);
    // Gives up reassemblies above sn, highest first, until `needed` more
    // octets fit under bound; false when they do not.
    bool MakeReassemblyRoom(const SequenceNumber_t& sn, size_t needed, size_t bound);

    const GUID_t remoteWriterGuid;
    const std::list<Locator_t> unicastLocatorList;
    const std::list<Locator_t> multicastLocatorList;
    ChangeMap m_ChangesFromWriter;
    SequenceNumber_t maxAvailableNum = SEQUENCENUMBER_ZERO;
    size_t m_ReassemblyOctets = 0;
    // HEARTBEATs taken (forgetBeyond calls): tells a reassembly that grew
    // since the last one from one that did not.
    uint64_t m_HeartbeatsTaken = 0;
    // How long a change or reassembly asked for waits for its repair;
    // prompted: a HEARTBEAT announced it since.
    uint64_t RepairWaitMs(bool prompted) const;
    // How long what a HEARTBEAT announced waits before it is asked for.
    uint64_t ResponseDelayMs() const;
    uint64_t m_RepairRoundTripMs = 0;
    bool m_RoundTripKnown = false;
    // From the ACKNACK that asked a new writer what it has to the first
    // HEARTBEAT after, good for the response delay alone: a writer that is
    // writing already may have sent that one before the ACKNACK came, and
    // one that waits before it announces answers late.
    uint64_t m_HeartbeatRoundTripMs = 0;
    bool m_HeartbeatRoundTripKnown = false;
    // The round trip a HEARTBEAT's prompt reckons with until a repair was
    // measured: the HEARTBEAT's round trip, doubled each time a repair
    // came only after its request was repeated (that heartbeat may have
    // left before the ACKNACK came, and the link be slower than it).
    uint64_t m_PromptedRoundTripMs = 0;
    bool m_HeartbeatAsked = false;
    Time_t m_HeartbeatAskedAt{0, 0};
    int32_t m_AckNackCount = 0;
    int32_t m_NackFragCount = 0;
    // How long after its due time a queued answer that never went stops
    // counting as queued.
    static constexpr uint64_t STALE_ANSWER_MS = 1000;
    // When the last answer went (if m_Answered), and when the queued one is
    // due (if m_AnswerQueued).
    bool m_Answered = false;
    Time_t m_LastAnswer{0, 0};
    bool m_AnswerQueued = false;
    Time_t m_QueuedAnswerDue{0, 0};
    uint32_t m_AnswerTicket = 0;
    int32_t logId = 0;
    std::string topicName;
    // What a best-effort reader delivered from this writer.
    DeliveredWindow m_Delivered;
};

} // namespace corvane
