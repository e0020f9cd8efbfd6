#include "exchanges/code_envelope.hpp"

#include <fmt/format.h>

#include "signing.hpp"

namespace tolvan {
namespace {

// A frame's members that tell whether it answers the login.
struct LoginAnswerHead {
    json::Lenient<std::string> event;

    static constexpr std::string_view json_name = "LoginAnswerHead";
    static constexpr json::FieldSpec json_fields[] = {
        json::field<&LoginAnswerHead::event>("event").or_default(),
    };
};

}  // namespace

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

// ---- WebSocket login ------------------------------------------------------------

std::string login_frame(const Credentials& credentials, std::uint64_t now_ms, std::string_view verify_path) {
    const std::string timestamp = fmt::format("{}", now_ms / 1000);
    json::Object arg;
    arg.set("apiKey", credentials.api_key.view());
    arg.set("passphrase", credentials.passphrase ? credentials.passphrase->view() : std::string_view());
    arg.set("timestamp", timestamp);
    arg.set("sign", prehash_signature(credentials.api_secret.view(), timestamp, HttpMethod::Get, verify_path, ""));
    return json::object({{"args", json::array({json::Value(std::move(arg))})}, {"op", "login"}}).dump();
}

std::optional<std::string> login_answer_id(std::string_view frame) {
    auto head = json::decode<json::Lenient<LoginAnswerHead>>(frame);
    if (!head || !*head || !(*head)->event) return std::nullopt;
    const std::string& event = *(*head)->event;
    if (event == "login" || event == "error") return std::string(kLoginReply);
    return std::nullopt;
}

Result<void> login_outcome(const json::Value& answer) {
    const json::Value& code = answer["code"];
    const bool zero = code.as_str() == std::optional<std::string_view>("0") ||
                      code.as_u64() == std::optional<std::uint64_t>(0);
    if (answer["event"].as_str() == std::optional<std::string_view>("login") && zero) return {};
    return fail(ExchangeError::authentication_failed(std::string(answer["msg"].as_str().value_or(""))));
}

WsLogin envelope_login(std::function<Result<std::string>()> text) {
    return WsLogin{[text = std::move(text)](std::uint64_t) { return text(); }, std::string(kLoginReply),
                   login_outcome};
}

}  // namespace tolvan
