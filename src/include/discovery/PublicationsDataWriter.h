#pragma once

#include <mutex>
#include <vector>

#include "dcps/BuiltinTopicData.h"
#include "dcps/DataWriter.h"

namespace corvane {

// The built-in writer that sends the SEDP publication list. Internal: the discovery object
// makes it with narrow and the writer's implementation deletes it.
class PublicationsDataWriter : public DataWriter {
public:
    explicit PublicationsDataWriter(DataWriterImpl* impl);
    ~PublicationsDataWriter() override;

    PublicationsDataWriter(const PublicationsDataWriter&) = delete;
    PublicationsDataWriter& operator=(const PublicationsDataWriter&) = delete;

    // A new object on writer's implementation, which destroys writer: only
    // the result is valid afterwards. Null for a null writer or when the
    // object cannot be made.
    static PublicationsDataWriter* narrow(DataWriter* writer);

    // Encodes data and writes the list; the write's result is not passed on.
    // Returns 0.
    int WritePublicationData(DiscoveredWriterData& data);

private:
    // Announcements come from the timer, the dispatch thread and application
    // threads at once: one encode and its write at a time. Taken before the
    // send lock, never under it.
    std::mutex m_EncodeMutex;
    // Grows to the longest list written and is reused.
    std::vector<char> m_Buffer;
};

} // namespace corvane
