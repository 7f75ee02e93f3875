#pragma once
// What the account suites share: a fresh application data folder, no Secret
// Service (a session bus address where nothing listens), and the HTTPS
// stand-in of the maker's service with the endpoints that reach it.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "account/service_client.hpp"
#include "core/app_paths.hpp"
#include "doubles/fake_maker_service.hpp"
#include "support/test_ca.hpp"
#include "support/test_support.hpp"

namespace korvanta::account::test_env {

class AccountEnv {
public:
    enum class Bus { none, session };
    explicit AccountEnv(Bus bus = Bus::none) : bus_env_("DBUS_SESSION_BUS_ADDRESS") {
        core::set_app_data_dir_override(dir_.path() / "data");
        const std::string no_bus = "unix:path=" + (dir_.path() / "no-bus").string();
        if (bus == Bus::none) ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
    }
    ~AccountEnv() { core::set_app_data_dir_override(std::nullopt); }
    AccountEnv(const AccountEnv&) = delete;
    AccountEnv& operator=(const AccountEnv&) = delete;

    std::filesystem::path data_dir() const { return dir_.path() / "data"; }
    std::filesystem::path auth_file() const { return data_dir() / "desktop-auth.json"; }
    const std::filesystem::path& root() const { return dir_.path(); }

private:
    test::TempDir dir_{"kvh-account"};
    test::SavedEnv bus_env_;
};

// The stand-in over HTTPS with a certificate authority made for this test.
class HttpsMaker {
public:
    HttpsMaker() : ca_(dir_.path(), testing::FakeMakerService::kHost) {
        if (ca_.ok())
            service_ = std::make_unique<testing::FakeMakerService>(
                testing::FakeMakerService::Tls{ca_.cert_file().string(), ca_.key_file().string()});
    }
    bool ok() const { return service_ && service_->port() > 0; }
    testing::FakeMakerService& service() { return *service_; }
    ServiceEndpoints endpoints() const {
        return ServiceEndpoints{.base_url = service_->base_url(),
                                .ca_file = ca_.ca_file().string(),
                                .resolve = {service_->resolve_entry()}};
    }

private:
    test::TempDir dir_{"kvh-maker-ca"};
    test::TestCertificateAuthority ca_;
    std::unique_ptr<testing::FakeMakerService> service_;
};

}  // namespace korvanta::account::test_env
