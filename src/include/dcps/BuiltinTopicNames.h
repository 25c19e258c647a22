#pragma once

// Internal: the topics of discovery and the fixed entity ids of their
// endpoints. Every other topic's endpoints get ids drawn by the participant.

#include <string>

#include "core/Guid.h"

namespace corvane {

inline constexpr const char* BUILTIN_TOPIC_PARTICIPANT = "DCPSParticipant";
inline constexpr const char* BUILTIN_TOPIC_PUBLICATION = "DCPSPublication";
inline constexpr const char* BUILTIN_TOPIC_SUBSCRIPTION = "DCPSSubscription";

inline bool IsBuiltinTopicName(const std::string& topicName)
{
    return topicName == BUILTIN_TOPIC_PARTICIPANT || topicName == BUILTIN_TOPIC_PUBLICATION ||
           topicName == BUILTIN_TOPIC_SUBSCRIPTION;
}

// ENTITYID_UNKNOWN for a user topic.
inline EntityId_t BuiltinWriterEntityId(const std::string& topicName)
{
    if (topicName == BUILTIN_TOPIC_PARTICIPANT) {
        return ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER;
    }
    if (topicName == BUILTIN_TOPIC_PUBLICATION) {
        return ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER;
    }
    if (topicName == BUILTIN_TOPIC_SUBSCRIPTION) {
        return ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER;
    }
    return ENTITYID_UNKNOWN;
}

inline EntityId_t BuiltinReaderEntityId(const std::string& topicName)
{
    if (topicName == BUILTIN_TOPIC_PARTICIPANT) {
        return ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER;
    }
    if (topicName == BUILTIN_TOPIC_PUBLICATION) {
        return ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER;
    }
    if (topicName == BUILTIN_TOPIC_SUBSCRIPTION) {
        return ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER;
    }
    return ENTITYID_UNKNOWN;
}

} // namespace corvane
