#include "exchanges/gate/records.hpp"

namespace tolvan::gate {

Result<GateError> decode_error_body(std::string_view body) { return json::to_result(json::decode<GateError>(body)); }

}  // namespace tolvan::gate
