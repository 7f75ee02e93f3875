#pragma once
// One call of the real command table, for the app tests: a known command
// that answers before dispatch_command returns, or an asynchronous one
// whose task answers within a minute.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "app/command_table.hpp"
#include "core/app_handle.hpp"

namespace korvanta::test {

inline app::CommandOutcome call_sync(std::string_view name, nlohmann::json args, core::AppHandle& app) {
    std::optional<app::CommandOutcome> out;
    bool known = app::dispatch_command(name, std::move(args), app, [&](app::CommandOutcome o) { out = std::move(o); });
    EXPECT_TRUE(known) << name;
    EXPECT_TRUE(out.has_value()) << name << " did not reply before returning";
    return out.value_or(app::CommandOutcome::failure("no reply"));
}

inline app::CommandOutcome call_async(std::string_view name, nlohmann::json args, core::AppHandle& app) {
    auto replied = std::make_shared<std::promise<app::CommandOutcome>>();
    std::future<app::CommandOutcome> reply = replied->get_future();
    const bool known = app::dispatch_command(name, std::move(args), app, [replied](app::CommandOutcome outcome) {
        replied->set_value(std::move(outcome));
    });
    EXPECT_TRUE(known) << name;
    if (!known || reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return app::CommandOutcome::failure("no reply");
    }
    return reply.get();
}

}  // namespace korvanta::test
