#include "dcps/SubscriberListener.h"

namespace corvane {

SubscriberListener::SubscriberListener() = default;
SubscriberListener::~SubscriberListener() = default;

} // namespace corvane
