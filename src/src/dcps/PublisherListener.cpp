#include "dcps/PublisherListener.h"

namespace corvane {

PublisherListener::PublisherListener() = default;
PublisherListener::~PublisherListener() = default;

} // namespace corvane
