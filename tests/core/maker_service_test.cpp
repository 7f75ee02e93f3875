#include "core/maker_service.hpp"

#include <gtest/gtest.h>

namespace korvanta::core {
namespace {

TEST(MakerService, BaseUrlIsThePublicOneUnlessOverridden) {
    EXPECT_EQ(maker_service_base_url(), "https://korvanta.example");
    set_maker_service_base_url_override("http://127.0.0.1:4321");
    EXPECT_EQ(maker_service_base_url(), "http://127.0.0.1:4321");
    set_maker_service_base_url_override(std::nullopt);
    EXPECT_EQ(maker_service_base_url(), "https://korvanta.example");
}

}  // namespace
}  // namespace korvanta::core
