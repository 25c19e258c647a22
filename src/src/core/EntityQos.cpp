#include "core/EntityQos.h"

namespace corvane {

// Their constructors depend on nothing outside these objects, so no load-time
// order between translation units matters.
const DomainParticipantQos PARTICIPANT_QOS_DEFAULT;
const TopicQos TOPIC_QOS_DEFAULT;
const PublisherQos PUBLISHER_QOS_DEFAULT;
const SubscriberQos SUBSCRIBER_QOS_DEFAULT;
const DataWriterQos DATAWRITER_QOS_DEFAULT;
const DataReaderQos DATAREADER_QOS_DEFAULT;

} // namespace corvane
