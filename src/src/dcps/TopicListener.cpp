#include "dcps/TopicListener.h"

namespace corvane {

TopicListener::TopicListener() = default;
TopicListener::~TopicListener() = default;

} // namespace corvane
