// The form schemas of the contract, entity and receipt facts.
#pragma once

#include "gui/widgets.h"

namespace corvalen::desktop {

// The contract form (a different list from the configuration's key set of the same name in core).
extern const ui::Schema CONTRACT_FIELDS;
extern const ui::Schema ENTITY_FIELDS;
extern const ui::Schema PAYMENT_FIELDS;

// The choices of every Yes/No field.
extern const std::vector<std::string> YES_NO;

}  // namespace corvalen::desktop
