#pragma once

// Internal: the topics of discovery and the fixed entity ids of their
// endpoints. Every other topic's endpoints get ids drawn by the participant.

#include <string>

#include "core/Guid.h"

namespace corvane {

// Arrays, not pointers to literals: each is one object in the whole program,
// so an entry's topicName compares equal to its constant in every source
// file. Equal literals of two source files may lie apart (an unoptimized
// build keeps them apart), and a reader of a discovery topic then took its
// samples for a user topic's.
inline constexpr char BUILTIN_TOPIC_PARTICIPANT[] = "DCPSParticipant";
inline constexpr char BUILTIN_TOPIC_PUBLICATION[] = "DCPSPublication";
inline constexpr char BUILTIN_TOPIC_SUBSCRIPTION[] = "DCPSSubscription";

struct BuiltinTopicEndpoints {
    const char* topicName;
    EntityId_t writer;
    EntityId_t reader;
};

inline constexpr BuiltinTopicEndpoints BUILTIN_TOPIC_ENDPOINTS[] = {
    {BUILTIN_TOPIC_PARTICIPANT, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER},
    {BUILTIN_TOPIC_PUBLICATION, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER},
    {BUILTIN_TOPIC_SUBSCRIPTION, ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER,
     ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER},
};

// The entry of a discovery topic; null for a user topic.
inline const BuiltinTopicEndpoints* FindBuiltinTopic(const std::string& topicName)
{
    for (const BuiltinTopicEndpoints& entry : BUILTIN_TOPIC_ENDPOINTS) {
        if (topicName == entry.topicName) {
            return &entry;
        }
    }
    return nullptr;
}

inline bool IsBuiltinTopicName(const std::string& topicName)
{
    return FindBuiltinTopic(topicName) != nullptr;
}

// ENTITYID_UNKNOWN for a user topic.
inline EntityId_t BuiltinWriterEntityId(const std::string& topicName)
{
    const BuiltinTopicEndpoints* entry = FindBuiltinTopic(topicName);
    return entry != nullptr ? entry->writer : ENTITYID_UNKNOWN;
}

inline EntityId_t BuiltinReaderEntityId(const std::string& topicName)
{
    const BuiltinTopicEndpoints* entry = FindBuiltinTopic(topicName);
    return entry != nullptr ? entry->reader : ENTITYID_UNKNOWN;
}

} // namespace corvane
