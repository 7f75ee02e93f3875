/*
 * Builds the account's requests: updates and feedback go out with the desktop token, the manifest
 * and content signals without one. Incoming feedback JSON is read into a FeedbackRequest through
 * one field table, while feedback_body writes the outgoing document by hand and fills in the
 * defaults. A field added to the request therefore has to be added both to the table and to the
 * body.
 */
#include "account/updates_feedback.hpp"

#include <array>

#include "core/build_info.hpp"
#include "core/record_fields.hpp"

namespace korvanta::account {

namespace {

nlohmann::ordered_json write_any(const std::optional<nlohmann::json>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// An explicit null reads like a missing key, so {"context": null} is later sent as {}.
std::optional<nlohmann::json> read_any(core::RecordReader& reader, std::string_view key) {
    const nlohmann::json* value = reader.raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return *value;
}

// Entries stay in the order of the struct's members, since the array form of a request has no keys
// and is matched by position.
constexpr std::array kFeedbackFields = {
    core::field<&FeedbackRequest::machine_id>("machine_id"),
    core::field<&FeedbackRequest::category>("category"),
    core::field<&FeedbackRequest::message>("message"),
    core::nested_field<&FeedbackRequest::scan, inspection::read_machine_scan_value>("scan"),
    core::field_with<&FeedbackRequest::compatibility, write_any, read_any>("compatibility", core::Presence::optional),
    core::field_with<&FeedbackRequest::context, write_any, read_any>("context", core::Presence::optional),
};
constexpr core::RecordFields<FeedbackRequest> kFeedbackRequest{"FeedbackRequest", kFeedbackFields};

std::expected<nlohmann::json, std::string> get_anonymous(std::string_view path, std::string_view prefix,
                                                         const ServiceEndpoints& endpoints) {
    return call_service(endpoints, ServiceCall{.method = "GET", .path = std::string(path)}, prefix);
}

}  // namespace

std::expected<FeedbackRequest, std::string> read_feedback_request(const nlohmann::json& value) {
    // Five values give "invalid length 5, expected struct FeedbackRequest with 6 elements"; an
    // object skips this test and goes straight to read_fields.
    if (value.is_array() && value.size() != kFeedbackFields.size())
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct FeedbackRequest with " +
                               std::to_string(kFeedbackFields.size()) + " elements");
    return core::read_fields(value, kFeedbackRequest);
}

// Each key is present whatever the request held: an absent compatibility, machine_id or scan goes
// out as null, and an absent category as "detection". An empty category string is kept as given.
nlohmann::json feedback_body(const FeedbackRequest& request) {
    nlohmann::json body = nlohmann::json::object();
    body["app_version"] = core::app_build_info().app_version;
    body["category"] = request.category.value_or(std::string(kFeedbackDefaultCategory));
    body["compatibility"] = request.compatibility.value_or(nullptr);
    body["context"] = request.context.value_or(nlohmann::json::object());
    body["machine_id"] = request.machine_id ? nlohmann::json(*request.machine_id) : nlohmann::json(nullptr);
    body["message"] = request.message;
    body["scan"] = request.scan ? inspection::machine_scan_to_value(*request.scan) : nlohmann::json(nullptr);
    return body;
}

std::expected<nlohmann::json, std::string> fetch_desktop_updates_with_token(const ServiceEndpoints& endpoints) {
    return call_service_with_token(endpoints, ServiceCall{.method = "GET", .path = std::string(kUpdatesPath)},
                                   kTokenAbsentPairMessage, kUpdatesPrefix);
}

std::expected<nlohmann::json, std::string> send_feedback_with_token(const FeedbackRequest& request,
                                                                    const ServiceEndpoints& endpoints) {
    // With the replace handler, invalid UTF-8 in the text becomes U+FFFD; the default strict
    // handler would make dump throw instead of letting the call go out.
    ServiceCall call{.method = "POST",
                     .path = std::string(kFeedbackPath),
                     .json_body = feedback_body(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    return call_service_with_token(endpoints, std::move(call), kTokenAbsentPairMessage, kFeedbackPrefix);
}

std::expected<nlohmann::json, std::string> fetch_desktop_manifest(const ServiceEndpoints& endpoints) {
    return get_anonymous(kManifestPath, kManifestPrefix, endpoints);
}

std::expected<nlohmann::json, std::string> fetch_content_signals(const ServiceEndpoints& endpoints) {
    return get_anonymous(kContentSignalsPath, kContentSignalsPrefix, endpoints);
}

}  // namespace korvanta::account
