#pragma once
// The model runtime's request records as the commands receive them: read
// from the page, with the model name checked once and the runtime resolved
// once. The bodies take the checked values and check nothing again; a
// refused name is answered where the body validated it before, so texts and
// the order of refusals stay the same.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "core/try.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/records.hpp"
#include "model_runtime/runtime_detection.hpp"

namespace korvanta::model_runtime {

template <class Request>
struct Checked {
    Request request;
    std::expected<ModelName, std::string> model;
    RuntimeTarget runtime;

    // Implicit: a record given as it is gets its checks here.
    Checked(Request read)
        : request(std::move(read)), model(ModelName::check(request.model)), runtime(RuntimeTarget::of(request.runtime)) {}
};

using BenchmarkCall = Checked<BenchmarkRequest>;
using InstallCall = Checked<InstallModelRequest>;
using PreflightCall = Checked<InstallPreflightRequest>;

// The readers of the commands' `request` argument.
inline std::expected<BenchmarkCall, std::string> read_benchmark_call(const nlohmann::json& value) {
    return BenchmarkCall(KVH_TRY(read_benchmark_request(value)));
}
inline std::expected<InstallCall, std::string> read_install_call(const nlohmann::json& value) {
    return InstallCall(KVH_TRY(read_install_model_request(value)));
}
inline std::expected<PreflightCall, std::string> read_preflight_call(const nlohmann::json& value) {
    return PreflightCall(KVH_TRY(read_install_preflight_request(value)));
}

}  // namespace korvanta::model_runtime
