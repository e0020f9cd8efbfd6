// The reading of an OKX position record into the shared Position.
#pragma once

#include <optional>

#include "error.hpp"
#include "exchanges/okx/records.hpp"
#include "model.hpp"

namespace tolvan::okx {

// Nothing for an entry of size zero (the venue lists emptied positions);
// a negative size or posSide "short" is short, the quantity is the size's
// magnitude, "isolated" in any case is isolated margin, and a blank "lever"
// (none under portfolio margin) is leverage 0, unknown.
Result<std::optional<Position>> position_from_raw(const RawOkxPosition& raw);

}  // namespace tolvan::okx
