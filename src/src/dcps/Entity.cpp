#include "dcps/Entity.h"

namespace corvane {

Entity::Entity() = default;
Entity::~Entity() = default;

DomainEntity::DomainEntity() = default;
DomainEntity::~DomainEntity() = default;

} // namespace corvane
