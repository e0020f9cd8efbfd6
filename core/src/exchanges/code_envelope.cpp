#include "exchanges/code_envelope.hpp"

#include "signing.hpp"

namespace tolvan {

ReplyJudge code_envelope_judge(std::string_view success) {
    return [success](const HttpResponse& reply) -> Result<std::optional<VenueRefusal>> {
        auto head = json::to_result(json::decode<CodeEnvelopeHead>(reply.body));
        if (!head) return fail(std::move(head.error()));
        if (head->code == success) return std::nullopt;
        return VenueRefusal{std::move(head->code), std::move(head->msg)};
    };
}

Result<json::Value> code_envelope_data(std::string_view body) {
    auto envelope = json::to_result(json::decode<CodeEnvelope>(body));
    if (!envelope) return fail(std::move(envelope.error()));
    return std::move(envelope->data);
}

Result<json::Value> read_code_envelope(std::string_view body, std::string_view success, const ErrorTable& errors) {
    auto envelope = json::to_result(json::decode<CodeEnvelope>(body));
    if (!envelope) return fail(std::move(envelope.error()));
    if (envelope->code == success) return std::move(envelope->data);
    return fail(errors.error(envelope->code, envelope->msg));
}

std::string prehash_signature(std::string_view secret, std::string_view timestamp, HttpMethod method,
                              std::string_view request_path, std::string_view body) {
    std::string prehash;
    prehash.reserve(timestamp.size() + 6 + request_path.size() + body.size());
    prehash.append(timestamp).append(verb(method)).append(request_path).append(body);
    return hmac_sha256_base64(secret, prehash);
}

}  // namespace tolvan
