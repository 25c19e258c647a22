#pragma once

#include <mutex>
#include <vector>

#include "dcps/BuiltinTopicData.h"
#include "dcps/DataWriter.h"

namespace corvane {

// The built-in writer that sends the SEDP subscription list. Internal: the discovery object
// makes it with narrow and the writer's implementation deletes it.
class SubscriptionsDataWriter : public DataWriter {
public:
    explicit SubscriptionsDataWriter(DataWriterImpl* impl);
    ~SubscriptionsDataWriter() override;

    SubscriptionsDataWriter(const SubscriptionsDataWriter&) = delete;
    SubscriptionsDataWriter& operator=(const SubscriptionsDataWriter&) = delete;

    // A new object on writer's implementation, which destroys writer: only
    // the result is valid afterwards. Null for a null writer or when the
    // object cannot be made.
    static SubscriptionsDataWriter* narrow(DataWriter* writer);

    // Encodes data and writes the list; the write's result is not passed on.
    // Returns 0.
    int WriteSubscriptionData(DiscoveredReaderData& data);

private:
    // Announcements come from the timer, the dispatch thread and application
    // threads at once: one encode and its write at a time. Taken before the
    // send lock, never under it.
    std::mutex m_EncodeMutex;
    // Grows to the longest list written and is reused.
    std::vector<char> m_Buffer;
};

} // namespace corvane
