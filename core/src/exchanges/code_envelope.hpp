// The reply envelope several venues (OKX, Bitget, KuCoin) wrap every REST
// reply in, {"code": text, "msg": text, "data": any}, read one way for all of
// them; the request signature they share; and the WebSocket login OKX and
// Bitget share.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "exchanges/error_table.hpp"
#include "exchanges/rest_session.hpp"
#include "http.hpp"
#include "exchanges/ws_request.hpp"
#include "json.hpp"
#include "model.hpp"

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

// ---- WebSocket login (OKX, Bitget) ------------------------------------------

// {"args":[{"apiKey":..,"passphrase":..,"sign":..,"timestamp":..}],"op":"login"}:
// the timestamp is `now_ms` in whole seconds, the sign prehash_signature
// over it, GET and `verify_path`. The caller checks that a passphrase is
// there. It holds the passphrase and signature: it goes to the connection
// and nowhere else.
std::string login_frame(const Credentials& credentials, std::uint64_t now_ms, std::string_view verify_path);

// The name the login's answer goes by: the venues echo no id for it.
inline constexpr std::string_view kLoginReply = "login";

// kLoginReply for an "event" of "login" or "error" (an error without an id
// answers the login in flight); none for any other frame.
std::optional<std::string> login_answer_id(std::string_view frame);

// A login answer's verdict: "event" "login" with "code" 0 (OKX writes it as
// text, Bitget as a number) is success; anything else AuthenticationFailed
// with the venue's "msg".
Result<void> login_outcome(const json::Value& answer);

// The login of a requester whose connections log in with `text` (a
// login_frame made afresh for each), answered as kLoginReply and judged by
// login_outcome.
WsLogin envelope_login(std::function<Result<std::string>()> text);

}  // namespace tolvan
