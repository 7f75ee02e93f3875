/*
 * Checks that a native confirmation brings back the person's answer or a French failure text, and
 * on which thread its dialog runs. FakeApp answers from a script and records what was asked, while
 * ThreadApp puts in a dialog service that notes its thread. That service's claim to own the
 * calling thread decides the path: in place if it does, on another thread if not.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/app_handle.hpp"
#include "support/expect_answer.hpp"
#include "support/fake_app.hpp"

namespace {

using korvanta::core::ask_native_confirmation;
using korvanta::test::FakeApp;
using korvanta::test::refusal_of;

TEST(NativeConfirmation, AnswersThePersonsChoiceFromTheBlockingPool) {
    FakeApp app;
    // Answers are used up in order, so the first call gets true and the second false.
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
    // An answer is scripted all the same, so the failure comes from the missing window and not
    // from an empty script.
    closed.scripted().confirms = {true};
    auto no_window = ask_native_confirmation(closed, "t", "m", "ok", "non");
    ASSERT_FALSE(no_window.has_value());
    EXPECT_EQ(no_window.error().kind, korvanta::core::DialogFault::Kind::no_window);
    EXPECT_EQ(no_window.error().message, "Fenêtre native Korvanta indisponible.");
    EXPECT_TRUE(closed.scripted().asked.empty()) << "no dialog without a main window";

    FakeApp broken;
    broken.scripted().confirms = {std::unexpected(std::string("GTK indisponible"))};
    auto failed = ask_native_confirmation(broken, "t", "m", "ok", "non");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, korvanta::core::DialogFault::Kind::failed);
    EXPECT_EQ(failed.error().message, "Dialogue système Korvanta interrompu : GTK indisponible");
    // `reason` keeps the bare cause, while `message` has the French prefix in front of it.
    EXPECT_EQ(failed.error().reason, "GTK indisponible");
}

// Dialogs that record the thread each confirm ran on.
class ThreadDialogs : public korvanta::core::DialogService {
public:
    explicit ThreadDialogs(bool owns) : owns_(owns) {}
    // The claim is set by the constructor and not worked out from thread ids, so a test can choose
    // either path while calling from the same thread.
    bool owns_calling_thread() const override { return owns_; }
    std::expected<bool, korvanta::core::DialogFault> confirm(const korvanta::core::ConfirmationRequest&) override {
        // Written on whichever thread runs the dialog; the tests read it only after
        // ask_native_confirmation has returned.
        ran_on = std::this_thread::get_id();
        return answer;
    }
    std::expected<std::optional<std::filesystem::path>, korvanta::core::DialogFault> pick_folder(std::string_view) override {
        return std::nullopt;
    }
    std::thread::id ran_on;
    // Returned by copy, so an answer or failure set here holds for later calls until it is
    // replaced.
    std::expected<bool, korvanta::core::DialogFault> answer = true;

private:
    bool owns_;
};

// Only the dialogs are replaced; the main window still comes from FakeApp.
class ThreadApp : public FakeApp {
public:
    explicit ThreadApp(bool owns) : dialogs_(owns) {}
    korvanta::core::DialogService& dialogs() override { return dialogs_; }
    ThreadDialogs dialogs_;
};

TEST(NativeConfirmation, OnTheDialogThreadTheDialogRunsInPlace) {
    ThreadApp main_loop(true);
    ASSERT_TRUE(ask_native_confirmation(main_loop, "t", "m", "ok", "non").value());
    EXPECT_EQ(main_loop.dialogs_.ran_on, std::this_thread::get_id());

    ThreadApp task(false);
    ASSERT_TRUE(ask_native_confirmation(task, "t", "m", "ok", "non").value());
    EXPECT_NE(task.dialogs_.ran_on, std::this_thread::get_id()) << "other threads go through the blocking pool";

    // A main window closed while the dialog is shown is the missing-window
    // failure, on both paths, never a refusal.
    for (bool owns : {true, false}) {
        ThreadApp app(owns);
        app.dialogs_.answer = std::unexpected(korvanta::core::DialogFault::no_window());
        auto closed = ask_native_confirmation(app, "t", "m", "ok", "non");
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().kind, korvanta::core::DialogFault::Kind::no_window);
        // A bare string becomes a fault whose message gets the interrupted-dialog prefix, unlike
        // the missing-window fault above, which keeps its own kind.
        app.dialogs_.answer = std::unexpected(std::string("GTK indisponible"));
        EXPECT_EQ(refusal_of(ask_native_confirmation(app, "t", "m", "ok", "non")),
                  "Dialogue système Korvanta interrompu : GTK indisponible");
    }
}

}  // namespace
