#pragma once

#include "core/Export.h"

namespace corvane {

// Common polymorphic roots of the implementation classes: the participant
// derives from Entity, everything a participant contains from DomainEntity.
class CORVANE_API Entity {
public:
    Entity();
    virtual ~Entity();
};

class CORVANE_API DomainEntity : public Entity {
public:
    DomainEntity();
    ~DomainEntity() override;
};

} // namespace corvane
