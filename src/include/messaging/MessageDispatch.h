#pragma once

// The seam between the decoder and the protocol engine above it. The
// messaging layer must not know the engine's classes, so it declares what it
// needs of them here: the RTPS Reader derives from ReaderMessageSink, the
// StatefulWriter from WriterMessageSink, and the RTPS Participant implements
// EndpointDirectory.

#include <cstdint>
#include <list>
#include <string>

#include "core/RTPSTypes.h"
#include "messaging/SubMessages.h"

namespace corvane {

// What a local reader receives. The decoder ignores the results.
class ReaderMessageSink {
public:
    virtual ~ReaderMessageSink() = default;

    // payload is null and payloadLength 0 when the DATA carries no payload.
    virtual int32_t DataMessageReceive(MessageReceiver* receiver, DataSubMessage* data,
                                   std::list<Parameter>* inlineQos, char* payload,
                                   uint32_t payloadLength) = 0;
    // payload is this fragment's octets; the decoder has checked that they
    // fall inside fragment->sampleSize.
    virtual int32_t DataFragMessageReceive(MessageReceiver* receiver, DataSubMessage* data,
                                       DataFragSubMessage* fragment, std::list<Parameter>* inlineQos,
                                       char* payload, uint32_t payloadLength) = 0;
    virtual int32_t HeartBeatMessageReceive(MessageReceiver* receiver, HeartBeatSubMessage* heartbeat) = 0;

    // Topic name for the progress records; empty while the reader has no
    // DCPS reader or topic.
    virtual std::string GetSinkTopicName() = 0;
};

// What a local reliable (stateful) writer receives.
class WriterMessageSink {
public:
    virtual ~WriterMessageSink() = default;

    virtual int32_t AckNackMessageReceive(MessageReceiver* receiver, AckNackSubMessage* ackNack) = 0;
    virtual int32_t NackFragMessageReceive(MessageReceiver* receiver, NackFragSubMessage* nackFrag) = 0;

    // Topic name for the progress records; empty while unlinked.
    virtual std::string GetSinkTopicName() = 0;
};

// The participant's endpoint map, as the decoder and the encoder see it.
// Every Take* checks the endpoint out exclusively (waiting while another
// thread holds it, as the participant's check-out does); whatever a Take*
// returned must be handed back with the matching Return*.
class EndpointDirectory {
public:
    virtual ~EndpointDirectory() = default;

    // The participant's GUID prefix: the header of every message we send, and
    // the prefix an INFO_DST must name for what follows it to be ours.
    virtual GuidPrefix_t GetLocalGuidPrefix() = 0;
    // The participant's log id.
    virtual int32_t GetLocalLogId() = 0;

    // The local reader with this entity id (the built-in readers); null when
    // there is none or the endpoint is not a reader.
    virtual ReaderMessageSink* TakeBuiltinReader(const EntityId_t& readerId) = 0;
    // The local reader discovery matched to this remote writer; null when
    // there is none.
    virtual ReaderMessageSink* TakeMatchedReader(const GUID_t& remoteWriter) = 0;
    // The local StatefulWriter with this entity id. An endpoint of any other
    // class is put back at once and null returned, so that later takers of
    // that id are not blocked.
    virtual WriterMessageSink* TakeStatefulWriter(const EntityId_t& writerId) = 0;

    virtual void ReturnReader(ReaderMessageSink* reader) = 0;
    virtual void ReturnWriter(WriterMessageSink* writer) = 0;
};

} // namespace corvane
