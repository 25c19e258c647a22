#include "discovery/LocalEndpointFacts.h"

#include "dcps/DataReaderImpl.h"
#include "dcps/PublisherImpl.h"
#include "dcps/SubscriberImpl.h"

namespace corvane {

DataReaderQos ReaderQosOf(DataReaderImpl* reader)
{
    DataReaderQos qos;
    reader->get_qos(qos);
    return qos;
}

DataWriterQos WriterQosOf(DataWriterImpl* writer)
{
    DataWriterQos qos;
    writer->get_qos(qos);
    return qos;
}

PartitionQosPolicy PartitionOf(DataWriterImpl* writer)
{
    PublisherQos qos;
    if (PublisherImpl* publisher = writer->GetPublisher()) {
        publisher->get_qos(qos);
    }
    return qos.partition;
}

PartitionQosPolicy PartitionOf(DataReaderImpl* reader)
{
    SubscriberQos qos;
    if (SubscriberImpl* subscriber = reader->GetSubscriber()) {
        subscriber->get_qos(qos);
    }
    return qos.partition;
}

} // namespace corvane
