/*
 * Checks that the service address and the test transport return to their defaults once an override
 * is taken away; both settings outlast the call that makes them, so each test has to clear what it
 * set.
 */
#include "core/maker_service.hpp"

#include <gtest/gtest.h>

namespace korvanta::core {
namespace {

TEST(MakerService, BaseUrlIsThePublicOneUnlessOverridden) {
    EXPECT_EQ(maker_service_base_url(), "https://korvanta.example");
    set_maker_service_base_url_override("http://127.0.0.1:4321");
    EXPECT_EQ(maker_service_base_url(), "http://127.0.0.1:4321");
    // Without this the local address would still be in force for tests that run later in the same
    // process.
    set_maker_service_base_url_override(std::nullopt);
    EXPECT_EQ(maker_service_base_url(), "https://korvanta.example");
}

TEST(MakerService, TestTransportIsEmptyUnlessSet) {
    EXPECT_TRUE(maker_service_test_transport().ca_file.empty());
    EXPECT_TRUE(maker_service_test_transport().resolve.empty());
    set_maker_service_test_transport(MakerServiceTestTransport{"/tmp/ca.pem", {"korvanta.example:443:127.0.0.1"}});
    EXPECT_EQ(maker_service_test_transport().ca_file, "/tmp/ca.pem");
    EXPECT_EQ(maker_service_test_transport().resolve, std::vector<std::string>{"korvanta.example:443:127.0.0.1"});
    set_maker_service_test_transport(std::nullopt);
    EXPECT_TRUE(maker_service_test_transport().ca_file.empty());
}

}  // namespace
}  // namespace korvanta::core
