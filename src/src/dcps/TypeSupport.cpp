#include "dcps/TypeSupport.h"

namespace corvane {

TypeSupport::TypeSupport() = default;
TypeSupport::~TypeSupport() = default;

} // namespace corvane
