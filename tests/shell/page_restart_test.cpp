#include "shell/page_restart.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/engine.hpp"
#include "support/fake_app.hpp"

namespace korvanta::shell {
namespace {

using namespace std::chrono_literals;
using Step = PageRestarts::Step;

// An end of the web process (with the step the window takes) or the end of a
// page load, at a time from the start.
struct Event {
    enum Kind { end, loaded } kind;
    std::chrono::seconds at;
    Step step = Step::reload;  // for an end
};

TEST(PageRestarts, StopsOnlyWhenTheProcessEndsSoonAfterThePageReloadedForAnEnd) {
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"a stop leaves the last reload as it was: the next end counts from it",
         {{Event::end, 0s, Step::reload},
          {Event::end, 10s, Step::stop},
          {Event::end, 45s, Step::reload},
          {Event::end, 74s, Step::stop},
          {Event::end, 75s, Step::reload},
          {Event::end, 200s, Step::reload}}},
        {"a first end never stops, even soon after the first load",
         {{Event::loaded, 0s}, {Event::end, 5s, Step::reload}}},
        {"the time counts from the reloaded page's return: a load of 40 s does not use it up",
         {{Event::end, 100s, Step::reload}, {Event::loaded, 140s}, {Event::end, 150s, Step::stop}}},
        {"a load long after the reload does not start the time again",
         {{Event::end, 0s, Step::reload},
          {Event::loaded, 2s},
          {Event::loaded, 3600s},
          {Event::end, 3620s, Step::reload}}},
        {"nor do the stopped page and its button's load",
         {{Event::end, 0s, Step::reload},
          {Event::loaded, 1s},
          {Event::end, 10s, Step::stop},
          {Event::loaded, 11s},
          {Event::loaded, 40s},
          {Event::end, 45s, Step::reload},
          {Event::loaded, 46s},
          {Event::end, 50s, Step::stop}}},
        {"a reload whose page never came back counts from the end",
         {{Event::end, 0s, Step::reload},
          {Event::end, 20s, Step::stop},
          {Event::loaded, 21s},
          {Event::end, 35s, Step::reload}}},
    };
    for (const Case& c : cases) {
        PageRestarts restarts;
        const auto start = PageRestarts::Clock::now();
        for (const Event& event : c.events) {
            if (event.kind == Event::loaded) {
                restarts.on_loaded(start + event.at);
                continue;
            }
            EXPECT_EQ(restarts.on_end(start + event.at), event.step)
                << c.name << ", the end at " << event.at.count() << " s";
        }
    }
}

TEST(FrozenPageLine, ShowsWhileThePageDoesNotAnswerUnlessThePersonWaits) {
    // Something that happens at a time, then whether the line shows.
    struct Moment {
        std::chrono::milliseconds at;
        std::function<void(FrozenPageLine&, FrozenPageLine::Clock::time_point)> event;
        bool shown;
    };
    const auto no_answer = [](FrozenPageLine& line, auto now) { line.on_answering(false, now); };
    const auto answer = [](FrozenPageLine& line, auto now) { line.on_answering(true, now); };
    const auto wait = [](FrozenPageLine& line, auto now) { line.on_wait(now); };
    const auto end = [](FrozenPageLine& line, auto) { line.on_end(); };
    const auto nothing = [](FrozenPageLine&, auto) {};
    const Moment moments[] = {
        {0ms, nothing, false},       {0ms, no_answer, false},
        {1999ms, nothing, false},    {2000ms, nothing, true},
        {2500ms, no_answer, true},  // told again: nothing changes
        {3000ms, wait, false},       {12999ms, nothing, false},
        {13000ms, nothing, true},  // still no answer ten seconds after « Attendre »
        {14000ms, wait, false},      {14500ms, no_answer, false},
        {15000ms, answer, false},    {15000ms, no_answer, false},  // a new spell counts from its start
        {17000ms, nothing, true},    {18000ms, answer, false},
        {30000ms, wait, false},  // nothing to wait for
        {30000ms, no_answer, false}, {32000ms, nothing, true},
        {33000ms, end, false},  // « Relancer la page », or any end
        {45000ms, nothing, false},
    };
    FrozenPageLine line;
    const auto start = FrozenPageLine::Clock::now();
    for (const Moment& moment : moments) {
        moment.event(line, start + moment.at);
        EXPECT_EQ(line.shown(start + moment.at), moment.shown) << "at " << moment.at.count() << " ms";
    }
}

// The window wakes when the line is to show, and only while the page does
// not answer.
TEST(FrozenPageLine, NamesWhenTheLineShowsNext) {
    FrozenPageLine line;
    const auto start = FrozenPageLine::Clock::now();
    EXPECT_EQ(line.next_change(start), std::nullopt);
    line.on_answering(false, start);
    EXPECT_EQ(line.next_change(start), start + FrozenPageLine::kShowAfter);
    EXPECT_EQ(line.next_change(start + FrozenPageLine::kShowAfter), std::nullopt) << "shown already";
    line.on_wait(start + 5s);
    EXPECT_EQ(line.next_change(start + 5s), start + 5s + FrozenPageLine::kWaitAgain);
    line.on_answering(true, start + 6s);
    EXPECT_EQ(line.next_change(start + 6s), std::nullopt);
}

// The view takes input only while the page answers: not from a spell
// without an answer, line shown or not, even while the person waits.
TEST(FrozenPageLine, ThePageTakesInputOnlyWhileItAnswers) {
    FrozenPageLine line;
    const auto start = FrozenPageLine::Clock::now();
    EXPECT_TRUE(line.answering());
    line.on_answering(false, start);
    EXPECT_FALSE(line.answering()) << "before the line shows";
    line.on_wait(start + 3s);
    EXPECT_FALSE(line.answering()) << "while the person waits";
    line.on_answering(true, start + 4s);
    EXPECT_TRUE(line.answering());
    line.on_answering(false, start + 5s);
    line.on_end();
    EXPECT_TRUE(line.answering()) << "a new process";
}

// The window asks its page for a sign of life at each beat, one at a time,
// and calls it silent once one has waited the bound, whatever the person
// does; an answer, even late, brings it back.
TEST(PageSignOfLife, AsksOneSignAtATimeAndCallsAPageSilentAfterItsBound) {
    using Beat = PageSignOfLife::Beat;
    struct Moment {
        std::chrono::milliseconds at;
        std::optional<Beat> beat;  // a beat, else the answer comes
        bool became_answering;     // what the answer says
        bool answering;
    };
    const Moment moments[] = {
        {0ms, Beat::ask, false, true},      {5ms, std::nullopt, false, true},
        {1000ms, Beat::ask, false, true},   {2000ms, Beat::wait, false, true},
        {4999ms, Beat::wait, false, true},  {5000ms, Beat::fell_silent, false, false},
        {6000ms, Beat::wait, false, false},  // told once
        {40000ms, Beat::wait, false, false}, {40500ms, std::nullopt, true, true},
        {41000ms, Beat::ask, false, true},  {41001ms, std::nullopt, false, true},
    };
    PageSignOfLife watch;
    const auto start = PageSignOfLife::Clock::now();
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.at.count());
        if (moment.beat) {
            EXPECT_EQ(watch.on_beat(start + moment.at), *moment.beat);
        } else {
            EXPECT_EQ(watch.on_answer(), moment.became_answering);
        }
        EXPECT_EQ(watch.answering(), moment.answering);
    }
    // An end forgets the sign in flight: the next process is asked at once.
    EXPECT_EQ(watch.on_beat(start + 42s), Beat::ask);
    EXPECT_EQ(watch.on_beat(start + 43s), Beat::wait);
    watch.on_end();
    EXPECT_EQ(watch.on_beat(start + 44s), Beat::ask);
}

// The note says why the page was reloaded and how many answers were lost
// with it; the page says the rest, in the person's words.
TEST(RestartNotice, SaysWhyAndHowManyAnswersWereLost) {
    struct Case {
        WebProcessEnd end;
        std::vector<std::string> unanswered;
        std::string reason;
    };
    const Case cases[] = {
        {WebProcessEnd::crashed, {},
         "Page relancée : le processus qui l'affichait s'est arrêté brutalement (plantage ou arrêt forcé)."},
        {WebProcessEnd::terminated, {"run_benchmark"},
         "Page relancée : le processus qui l'affichait a été arrêté parce qu'il ne répondait plus."},
        {WebProcessEnd::exceeded_memory, {"scan_machine", "pull_model"},
         "Page relancée : le processus qui l'affichait a dépassé la mémoire qui lui est permise."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(restart_reason_text(c.end), c.reason);
        const std::string script = restart_note_script(c.end, PageAtEnd{c.unanswered, {"benchmark_ollama"}});
        EXPECT_NE(script.find("{ message: " + nlohmann::json(c.reason).dump() +
                              ", lost: " + std::to_string(c.unanswered.size()) + " }"),
                  std::string::npos)
            << script;
        EXPECT_EQ(script.find("benchmark_ollama"), std::string::npos) << "no command name reaches the page's notice";
    }
}

// The engine knows the calls it has started and not answered: the notice
// names those, not the calls answered, unknown or built in.
TEST(RestartNotice, NamesTheCommandsTheEngineHasNotAnswered) {
    struct NoTransport : Transport {
        void post_to_main(std::function<void()> fn) override { fn(); }
        void deliver_event(std::string) override {}
    } transport;
    std::multimap<std::string, core::ReplyFn> held;
    Engine engine(transport, [&held](std::string_view name, nlohmann::json, core::AppHandle&, core::ReplyFn reply) {
        if (name == "quick") reply(core::CommandOutcome::success(true));
        else if (name.starts_with("slow")) held.emplace(std::string(name), std::move(reply));
        else return false;
        return true;
    });
    test::FakeApp app;
    std::vector<std::string> answers;
    for (const char* command : {"slow_pull", "quick", "slow_scan", "slow_pull", "missing", "plugin:app|name"}) {
        engine.invoke(command, nlohmann::json::object(), CallOrigin{}, app,
                      [&answers](std::string answer) { answers.push_back(std::move(answer)); });
    }
    // A call whose page keeps its answer, and one that says it does but names no page.
    engine.invoke("slow_bench", nlohmann::json::object(), CallOrigin{.page = "p1", .keep = "bench"}, app,
                  [&answers](std::string answer) { answers.push_back(std::move(answer)); });
    engine.invoke("slow_bench", nlohmann::json::object(), CallOrigin{.keep = "bench"}, app,
                  [&answers](std::string answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 3U);
    using Call = UnansweredCommand;
    EXPECT_EQ(engine.unanswered_commands(), (std::vector<Call>{{"slow_pull"}, {"slow_scan"}, {"slow_bench", true},
                                                               {"slow_bench", false}}));

    held.find("slow_scan")->second(core::CommandOutcome::failure("non"));
    held.find("slow_pull")->second(core::CommandOutcome::success(1));
    EXPECT_EQ(engine.unanswered_commands(), (std::vector<Call>{{"slow_pull"}, {"slow_bench", true}, {"slow_bench"}}))
        << "one of the two is still running";
    std::next(held.find("slow_pull"))->second(core::CommandOutcome::success(2));
    for (auto [it, end] = held.equal_range("slow_bench"); it != end; ++it) it->second(core::CommandOutcome::success(3));
    EXPECT_EQ(engine.unanswered_commands(), std::vector<Call>{});
    EXPECT_EQ(answers.size(), 8U);
}

// Its button works without a script, which its policy forbids.
TEST(PageRestarts, StoppedPageNeedsNoScript) {
    for (WebProcessEnd end : {WebProcessEnd::crashed, WebProcessEnd::exceeded_memory, WebProcessEnd::terminated}) {
        const std::string html = stopped_page_html(end);
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find(" on"), std::string::npos) << "no inline handler";
        EXPECT_NE(html.find("<form action=\"/index.html\" method=\"get\"><button id=\"retry\" type=\"submit\" "
                            "autofocus>Relancer la page</button>"),
                  std::string::npos);
    }
    EXPECT_NE(std::string_view(kStoppedPagePolicy).find("script-src 'none'"), std::string_view::npos);
}

}  // namespace
}  // namespace korvanta::shell
