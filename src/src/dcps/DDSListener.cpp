#include "dcps/DDSListener.h"

namespace corvane {

DDSListener::DDSListener() = default;
DDSListener::~DDSListener() = default;

} // namespace corvane
