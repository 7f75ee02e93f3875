#include <gtest/gtest.h>

#include <thread>

#include "core/app_handle.hpp"
#include "support/fake_app.hpp"

namespace {

using korvanta::core::ask_native_confirmation;
using korvanta::test::FakeApp;

TEST(NativeConfirmation, AnswersThePersonsChoiceFromTheBlockingPool) {
    FakeApp app;
    app.scripted().confirms = {true, false};
    auto yes = ask_native_confirmation(app, "Benchmark", "Lancer la mesure ?", "Mesurer", "Annuler");
    auto no = ask_native_confirmation(app, "Benchmark", "Lancer la mesure ?", "Mesurer", "Annuler");
    ASSERT_TRUE(yes.has_value());
    ASSERT_TRUE(no.has_value());
    EXPECT_TRUE(*yes);
    EXPECT_FALSE(*no);
    ASSERT_EQ(app.scripted().asked.size(), 2u);
    const auto& asked = app.scripted().asked.front();
    EXPECT_EQ(asked.title, "Benchmark");
    EXPECT_EQ(asked.message, "Lancer la mesure ?");
    EXPECT_EQ(asked.ok_label, "Mesurer");
    EXPECT_EQ(asked.cancel_label, "Annuler");
}

TEST(NativeConfirmation, FailureTexts) {
    FakeApp closed;
    closed.main_window = false;
    closed.scripted().confirms = {true};
    auto no_window = ask_native_confirmation(closed, "t", "m", "ok", "non");
    ASSERT_FALSE(no_window.has_value());
    EXPECT_EQ(no_window.error(), "Fenêtre native Korvanta indisponible.");
    EXPECT_TRUE(closed.scripted().asked.empty()) << "no dialog without a main window";

    FakeApp broken;
    broken.scripted().confirms = {std::unexpected(std::string("GTK indisponible"))};
    auto failed = ask_native_confirmation(broken, "t", "m", "ok", "non");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Dialogue système Korvanta interrompu : GTK indisponible");
}

}  // namespace
