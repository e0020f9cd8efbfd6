// For the suites that run the module's code in an embedded interpreter:
// linking this starts the interpreter before the first test.
#pragma once

#include <string>

namespace tolvan_py {

// The pending exception as "TypeName: message"; clears it. "<none>" when
// nothing is pending.
std::string take_error();

}  // namespace tolvan_py
