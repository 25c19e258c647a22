#pragma once

// Stand-ins for the protocol engine behind the dispatch seam: readers and
// writers that record what they were handed, and a directory that counts the
// endpoints checked out and not yet given back.

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "messaging/MessageDispatch.h"

namespace corvane {
namespace testing_support {

struct ReceivedData {
    MessageReceiver receiver;
    DataSubMessage data;
    bool isFragment = false;
    DataFragSubMessage fragment;
    std::list<Parameter> inlineQos;
    bool payloadNull = true;
    std::vector<char> payload;
};

class FakeReader : public ReaderMessageSink {
public:
    explicit FakeReader(std::string topic = "Topic") : m_Topic(std::move(topic)) {}

    int32_t DataMessageReceive(MessageReceiver* receiver, DataSubMessage* data, std::list<Parameter>* inlineQos,
                               char* payload, uint32_t payloadLength) override
    {
        ReceivedData r;
        r.receiver = *receiver;
        r.data = *data;
        r.inlineQos = *inlineQos;
        r.payloadNull = payload == nullptr;
        if (payload != nullptr) {
            r.payload.assign(payload, payload + payloadLength);
        } else {
            r.payload.resize(payloadLength);  // a length without bytes shows as a size mismatch
        }
        data_.push_back(r);
        return 0;
    }

    int32_t DataFragMessageReceive(MessageReceiver* receiver, DataSubMessage* data, DataFragSubMessage* fragment,
                                   std::list<Parameter>* inlineQos, char* payload, uint32_t payloadLength) override
    {
        ReceivedData r;
        r.receiver = *receiver;
        r.data = *data;
        r.isFragment = true;
        r.fragment = *fragment;
        r.inlineQos = *inlineQos;
        r.payloadNull = payload == nullptr;
        if (payload != nullptr) {
            r.payload.assign(payload, payload + payloadLength);
        }
        data_.push_back(r);
        return 0;
    }

    int32_t HeartBeatMessageReceive(MessageReceiver* receiver, HeartBeatSubMessage* heartbeat) override
    {
        heartbeatReceivers_.push_back(*receiver);
        heartbeats_.push_back(*heartbeat);
        return 0;
    }

    std::string GetSinkTopicName() override { return m_Topic; }

    size_t Calls() const { return data_.size() + heartbeats_.size(); }

    std::vector<ReceivedData> data_;
    std::vector<HeartBeatSubMessage> heartbeats_;
    std::vector<MessageReceiver> heartbeatReceivers_;

private:
    std::string m_Topic;
};

class FakeWriter : public WriterMessageSink {
public:
    int32_t AckNackMessageReceive(MessageReceiver* receiver, AckNackSubMessage* ackNack) override
    {
        receivers_.push_back(*receiver);
        ackNacks_.push_back(*ackNack);
        return 0;
    }
    int32_t NackFragMessageReceive(MessageReceiver* receiver, NackFragSubMessage* nackFrag) override
    {
        receivers_.push_back(*receiver);
        nackFrags_.push_back(*nackFrag);
        return 0;
    }
    std::string GetSinkTopicName() override { return "WriterTopic"; }

    size_t Calls() const { return ackNacks_.size() + nackFrags_.size(); }

    std::vector<MessageReceiver> receivers_;
    std::vector<AckNackSubMessage> ackNacks_;
    std::vector<NackFragSubMessage> nackFrags_;
};

class FakeDirectory : public EndpointDirectory {
public:
    GuidPrefix_t GetLocalGuidPrefix() override { return localPrefix; }
    int32_t GetLocalLogId() override { return logId; }

    ReaderMessageSink* TakeBuiltinReader(const EntityId_t& readerId) override
    {
        builtinTakes.push_back(readerId);
        auto it = builtinReaders.find(readerId);
        return Out(it == builtinReaders.end() ? anyReader : it->second);
    }
    ReaderMessageSink* TakeMatchedReader(const GUID_t& remoteWriter) override
    {
        matchedLookups.push_back(remoteWriter);
        auto it = matchedReaders.find(remoteWriter);
        return Out(it == matchedReaders.end() ? anyReader : it->second);
    }
    WriterMessageSink* TakeStatefulWriter(const EntityId_t& writerId) override
    {
        writerTakes.push_back(writerId);
        auto it = statefulWriters.find(writerId);
        WriterMessageSink* writer = it == statefulWriters.end() ? anyWriter : it->second;
        if (writer != nullptr) {
            ++outstanding;
        }
        return writer;
    }
    void ReturnReader(ReaderMessageSink* reader) override
    {
        if (reader != nullptr) {
            --outstanding;
            ++returns;
        }
    }
    void ReturnWriter(WriterMessageSink* writer) override
    {
        if (writer != nullptr) {
            --outstanding;
            ++returns;
        }
    }

    GuidPrefix_t localPrefix = {{0xC0, 0xA8, 0x01, 0x05, 0, 0, 0, 0, 0x64, 0, 0, 0}};
    int32_t logId = 0x10000;
    std::map<EntityId_t, ReaderMessageSink*> builtinReaders;
    std::map<GUID_t, ReaderMessageSink*> matchedReaders;
    std::map<EntityId_t, WriterMessageSink*> statefulWriters;
    // Answers every look-up that the maps do not, when set.
    ReaderMessageSink* anyReader = nullptr;
    WriterMessageSink* anyWriter = nullptr;

    std::vector<EntityId_t> builtinTakes;
    std::vector<GUID_t> matchedLookups;
    std::vector<EntityId_t> writerTakes;
    int outstanding = 0;
    int returns = 0;

private:
    ReaderMessageSink* Out(ReaderMessageSink* reader)
    {
        if (reader != nullptr) {
            ++outstanding;
        }
        return reader;
    }
};

} // namespace testing_support
} // namespace corvane
