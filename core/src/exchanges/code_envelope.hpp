// The reply envelope several venues (OKX, Bitget, KuCoin) wrap every REST
// reply in, {"code": text, "msg": text, "data": any}, read one way for all of
// them; and the request signature they share.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/rest_session.hpp"
#include "http.hpp"
#include "json.hpp"

namespace tolvan {

// The whole envelope: the venue's code, its message (empty when absent) and
// the payload (null when absent).
struct CodeEnvelope {
    std::string code;
    std::string msg;
    json::Value data;

    static constexpr std::string_view json_name = "Envelope";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&CodeEnvelope::code>("code"),
        json::field<&CodeEnvelope::msg>("msg").or_default(),
        json::field<&CodeEnvelope::data>("data").or_default(),
    };
    friend bool operator==(const CodeEnvelope&, const CodeEnvelope&) = default;
};

// Its head, for judging a reply: the payload is skipped.
struct CodeEnvelopeHead {
    std::string code;
    std::string msg;

    static constexpr std::string_view json_name = "Envelope";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&CodeEnvelopeHead::code>("code"),
        json::field<&CodeEnvelopeHead::msg>("msg").or_default(),
    };
    friend bool operator==(const CodeEnvelopeHead&, const CodeEnvelopeHead&) = default;
};

// A session's reply judge for such a venue, whatever the reply's status:
// `success` (a constant of the venue's) is its acceptance, any other code
// its refusal with the envelope's message.
ReplyJudge code_envelope_judge(std::string_view success);

// The payload of a reply body the venue accepted; Deserialization with the
// reader's text when the body is not an envelope.
Result<json::Value> code_envelope_data(std::string_view body);

// The payload when the code is `success`, else the venue's error for its code
// and message by `errors`; Deserialization when the body is not an envelope
// (anything but whitespace after it included).
Result<json::Value> read_code_envelope(std::string_view body, std::string_view success, const ErrorTable& errors);

// Base64 of HMAC-SHA256 under `secret` over the timestamp, the method, the
// request path as sent (query included) and the body as sent: the request
// signature of OKX, Bitget and KuCoin.
std::string prehash_signature(std::string_view secret, std::string_view timestamp, HttpMethod method,
                              std::string_view request_path, std::string_view body);

}  // namespace tolvan
