#pragma once

#include "core/RTPSTypes.h"
#include "rtps/Request.h"

namespace corvane {

class AcknackMessageRequest;
class DataMessageRequest;
class DataMessageWithReaderProxy;
class FragRepairRequest;
class HeartbeatMessageRequest;
class NackFragMessageRequest;
class RTPSEntity;
class RequestScheduler;
struct _CACHE_CHANGE;

// Makes requests for an endpoint: its entity id, the scheduler's processor,
// transmitter and endpoint registry, due times {0, 0}, no topic information.
// The caller sets times and topic and then queues or runs the request; the
// scheduler argument is only the source of those pointers. Each returns null
// when memory runs out (or an argument is null).
class RequestFactory {
public:
    static AcknackMessageRequest* CreateAcknackMessageRequest(RTPSEntity* reader, const GUID_t& remoteWriter,
                                                              const SequenceNumberSet& set,
                                                              RequestScheduler* scheduler);
    static DataMessageRequest* CreateDataMessageRequest(RTPSEntity* writer, const RemoteGuidSet& readers,
                                                        const SequenceNumber_t& sn, RequestScheduler* scheduler);
    static DataMessageWithReaderProxy* CreateDataMessageWithReaderProxy(RTPSEntity* writer,
                                                                        const GUID_t& remoteReader,
                                                                        RequestScheduler* scheduler);
    static FragRepairRequest* CreateFragRepairRequest(RTPSEntity* writer, const GUID_t& remoteReader,
                                                      const SequenceNumber_t& writerSN,
                                                      const FragmentNumberSet& fragments,
                                                      RequestScheduler* scheduler);
    static HeartbeatMessageRequest* CreateHeartbeatMessageRequest(RTPSEntity* writer, const RemoteGuidSet& readers,
                                                                  RequestScheduler* scheduler);
    static NackFragMessageRequest* CreateNackFragMessageRequest(RTPSEntity* reader, const GUID_t& remoteWriter,
                                                                const SequenceNumber_t& writerSN,
                                                                const FragmentNumberSet& fragments,
                                                                RequestScheduler* scheduler);
};

} // namespace corvane
