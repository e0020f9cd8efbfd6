// The general route of Decimal::to_double, through 128-bit division. to_double
// takes machine division instead for coefficients that fit 64 bits and gives
// the same float; this stays callable so that tests hold it to that.
#pragma once

#include "decimal.hpp"

namespace tolvan {

double to_double_wide(const Decimal& d);

}  // namespace tolvan
