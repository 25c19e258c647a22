#include "rtps/RequestFactory.h"

#include <new>
#include <utility>

#include "core/CacheChange.h"
#include "rtps/AcknackMessageRequest.h"
#include "rtps/DataMessageRequest.h"
#include "rtps/DataMessageWithReaderProxy.h"
#include "rtps/FragRepairRequest.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/NackFragMessageRequest.h"
#include "rtps/RTPSEntity.h"
#include "rtps/RequestScheduler.h"

namespace corvane {

namespace {

template <class Kind, class... KindArguments>
Kind* Make(RTPSEntity* endpoint, RequestScheduler* scheduler, KindArguments&&... arguments)
{
    if (endpoint == nullptr || scheduler == nullptr) {
        return nullptr;
    }
    const Time_t zero{0, 0};
    try {
        return new Kind(endpoint->getEntityId(), std::forward<KindArguments>(arguments)..., scheduler->GetProcessor(),
                        scheduler->GetTransmitter(), scheduler->GetEndpointRegistry(), zero, zero);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

AcknackMessageRequest* RequestFactory::CreateAcknackMessageRequest(RTPSEntity* reader, const GUID_t& remoteWriter,
                                                                   const SequenceNumberSet& set,
                                                                   RequestScheduler* scheduler)
{
    return Make<AcknackMessageRequest>(reader, scheduler, remoteWriter, set);
}

DataMessageRequest* RequestFactory::CreateDataMessageRequest(RTPSEntity* writer, const RemoteGuidSet& readers,
                                                             const SequenceNumber_t& sn, RequestScheduler* scheduler)
{
    return Make<DataMessageRequest>(writer, scheduler, readers, sn);
}

DataMessageWithReaderProxy* RequestFactory::CreateDataMessageWithReaderProxy(RTPSEntity* writer,
                                                                             const GUID_t& remoteReader,
                                                                             RequestScheduler* scheduler)
{
    return Make<DataMessageWithReaderProxy>(writer, scheduler, remoteReader);
}

FragRepairRequest* RequestFactory::CreateFragRepairRequest(RTPSEntity* writer, const GUID_t& remoteReader,
                                                           const SequenceNumber_t& writerSN,
                                                           const FragmentNumberSet& fragments,
                                                           RequestScheduler* scheduler)
{
    return Make<FragRepairRequest>(writer, scheduler, remoteReader, writerSN, fragments);
}

HeartbeatMessageRequest* RequestFactory::CreateHeartbeatMessageRequest(RTPSEntity* writer,
                                                                       const RemoteGuidSet& readers,
                                                                       RequestScheduler* scheduler)
{
    return Make<HeartbeatMessageRequest>(writer, scheduler, readers);
}

NackFragMessageRequest* RequestFactory::CreateNackFragMessageRequest(RTPSEntity* reader, const GUID_t& remoteWriter,
                                                                     const SequenceNumber_t& writerSN,
                                                                     const FragmentNumberSet& fragments,
                                                                     RequestScheduler* scheduler)
{
    return Make<NackFragMessageRequest>(reader, scheduler, remoteWriter, writerSN, fragments);
}

} // namespace corvane
