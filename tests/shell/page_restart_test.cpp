#include "shell/page_restart.hpp"

#include <gtest/gtest.h>

namespace korvanta::shell {
namespace {

using namespace std::chrono_literals;

TEST(PageRestarts, StopsWhenTheProcessEndsSoonAfterAReload) {
    struct End {
        std::chrono::seconds at;
        PageRestarts::Step step;
    };
    // A stop leaves the last reload as it was: the next end counts from it.
    const End ends[] = {
        {0s, PageRestarts::Step::reload}, {10s, PageRestarts::Step::stop},   {45s, PageRestarts::Step::reload},
        {74s, PageRestarts::Step::stop},  {75s, PageRestarts::Step::reload}, {200s, PageRestarts::Step::reload},
    };
    PageRestarts restarts;
    const auto start = PageRestarts::Clock::now();
    for (const End& end : ends) EXPECT_EQ(restarts.on_end(start + end.at), end.step) << end.at.count() << " s";
}

// The time counts from the reloaded page's return: a load that took 40 s
// still makes the next end soon after it a stop.
TEST(PageRestarts, AQuickEndCountsFromTheReloadedPage) {
    PageRestarts restarts;
    const auto start = PageRestarts::Clock::now();
    restarts.on_loaded(start);
    EXPECT_EQ(restarts.on_end(start + 100s), PageRestarts::Step::reload) << "a first end never stops";
    restarts.on_loaded(start + 140s);
    EXPECT_EQ(restarts.on_end(start + 150s), PageRestarts::Step::stop);
    restarts.on_loaded(start + 160s);
    EXPECT_EQ(restarts.on_end(start + 200s), PageRestarts::Step::reload);
}

// Its button works without a script, which its policy forbids.
TEST(PageRestarts, StoppedPageNeedsNoScript) {
    for (WebProcessEnd end : {WebProcessEnd::crashed, WebProcessEnd::exceeded_memory, WebProcessEnd::terminated}) {
        const std::string html = stopped_page_html(end);
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_EQ(html.find(" on"), std::string::npos) << "no inline handler";
        EXPECT_NE(html.find("<form action=\"/index.html\" method=\"get\"><button"), std::string::npos);
    }
    EXPECT_NE(std::string_view(kStoppedPagePolicy).find("script-src 'none'"), std::string_view::npos);
}

}  // namespace
}  // namespace korvanta::shell
