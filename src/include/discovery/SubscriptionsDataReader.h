#pragma once

#include <cstdint>

#include "dcps/BuiltinTopicData.h"
#include "dcps/DataReader.h"

namespace corvane {

// The built-in reader that receives SEDP subscription lists. Internal: the discovery object
// makes it with narrow and the reader's implementation deletes it.
class SubscriptionsDataReader : public DataReader {
public:
    explicit SubscriptionsDataReader(DataReaderImpl* impl);
    ~SubscriptionsDataReader() override;

    SubscriptionsDataReader(const SubscriptionsDataReader&) = delete;
    SubscriptionsDataReader& operator=(const SubscriptionsDataReader&) = delete;

    // A new object on reader's implementation, which destroys reader: only
    // the result is valid afterwards. Null for a null reader or when the
    // object cannot be made.
    static SubscriptionsDataReader* narrow(DataReader* reader);

    // Decodes the newest cached sample into record: RETCODE_OK. With nothing
    // cached, or a newest sample without payload (a dispose), RETCODE_NO_DATA
    // and record stays as it was.
    ReturnCode_t take_next_sample(DiscoveredReaderData& record, SampleInfo& info);
    using DataReader::take_next_sample;
};

} // namespace corvane
