#pragma once

#include <cstdint>

#include "dcps/BuiltinTopicData.h"
#include "dcps/DataReader.h"

namespace corvane {

// The built-in reader that receives SPDP participant lists. Internal: the discovery object
// makes it with narrow and the reader's implementation deletes it.
class ParticipantDataReader : public DataReader {
public:
    explicit ParticipantDataReader(DataReaderImpl* impl);
    ~ParticipantDataReader() override;

    ParticipantDataReader(const ParticipantDataReader&) = delete;
    ParticipantDataReader& operator=(const ParticipantDataReader&) = delete;

    // A new object on reader's implementation, which destroys reader: only
    // the result is valid afterwards. Null for a null reader or when the
    // object cannot be made.
    static ParticipantDataReader* narrow(DataReader* reader);

    // Decodes the newest cached sample into record: RETCODE_OK. With nothing
    // cached, or a newest sample without payload (a dispose), RETCODE_NO_DATA
    // and record stays as it was.
    ReturnCode_t take_next_sample(SPDPdiscoveredParticipantData& record, SampleInfo& info);
    using DataReader::take_next_sample;

    // Fills record from the length bytes at list; see the codec. Returns 0.
    static int InterpretSPDPdiscoveredParticipantData(const char* list, int32_t length, SPDPdiscoveredParticipantData* record, int logId);
};

} // namespace corvane
