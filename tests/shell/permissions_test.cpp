/*
 * Checks the gate in front of the built-in commands: who may call what, the text given on refusal,
 * the table of allowed names and the wildcard match on window labels. The decision test feeds
 * fixed names, labels and origins to builtin_command_allowed. The table test walks
 * allowed_builtin_commands and passes each name back to that same function, so the data and the
 * decision cannot drift apart unnoticed. The tests share no state and need no order.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace korvanta::shell {
namespace {

TEST(Permissions, DecisionTable) {
    struct Case {
        const char* name;
        const char* label;
        bool local;
        bool allowed;
    };
    // A call passes only when the name is listed, the label fits and the page is local. With
    // plugin:event|listen, main passes, but main2, an empty label and a page that is not local are
    // refused. Names are compared exactly, so LISTEN or a trailing space is refused too.
    const Case cases[] = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|listen", "other", true, false},
        {"plugin:event|listen", "main2", true, false},
        {"plugin:event|listen", "", true, false},
        {"plugin:event|listen", "main", false, false},  // remote page
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:app|version", "main", true, true},
        {"plugin:app|framework_version", "main", true, true},
        {"plugin:window|inner_size", "main", true, true},
        {"plugin:window|internal_toggle_maximize", "main", true, true},
        {"plugin:webview|internal_toggle_devtools", "main", true, true},
        {"plugin:tray|set_visible", "main", true, true},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|start_dragging", "main", true, false},
        {"plugin:webview|create_webview_window", "main", true, false},
        {"plugin:dialog|open", "main", true, false},
        {"plugin:dialog|message", "main", true, false},
        {"plugin:dialog|save", "main", true, false},
        {"plugin:dialog|confirm", "main", true, false},
        {"plugin:nosuchmodule|x", "main", true, false},
        {"plugin:event|LISTEN", "main", true, false},
        {"plugin:event|listen ", "main", true, false},
        {"event|listen", "main", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.label);
        EXPECT_EQ(builtin_command_allowed(c.name, c.label, c.local), c.allowed);
    }
}

TEST(Permissions, RefusalTextIsExact) {
    for (const char* name : {"plugin:window|set_title", "plugin:window|close", "plugin:webview|create_webview_window",
                             "plugin:dialog|open", "plugin:dialog|message", "plugin:nosuchmodule|x"}) {
        EXPECT_EQ(builtin_refusal_text(name), std::string("Command ") + name + " not allowed by ACL");
    }
    // Written out in full, so that the expected wording does not rest on the concatenation in the
    // loop.
    EXPECT_EQ(builtin_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Permissions, TableHoldsTheNineDefaultSetsOnce) {
    auto table = allowed_builtin_commands();
    // The sum of the counts per module below: 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12. A command
    // added to a set changes both places.
    ASSERT_EQ(table.size(), 92u);
    std::set<std::string_view> names;
    std::map<std::string, int> per_module;
    for (const AllowedCommand& allowed : table) {
        // insert reports false for a name already seen, so a duplicate fails here even when the
        // total is right.
        EXPECT_TRUE(names.insert(allowed.name).second) << allowed.name;
        ASSERT_TRUE(allowed.name.starts_with("plugin:")) << allowed.name;
        std::size_t bar = allowed.name.find('|');
        ASSERT_NE(bar, std::string_view::npos) << allowed.name;
        EXPECT_LT(bar + 1, allowed.name.size());
        // The prefix has seven characters: in plugin:event|listen the bar is at 12, and substr(7,
        // 5) gives event. The assertions above must come first, since this arithmetic relies on
        // the prefix and the bar.
        ++per_module[std::string(allowed.name.substr(7, bar - 7))];
        EXPECT_EQ(allowed.entry.origin, OriginKind::local);
        EXPECT_EQ(allowed.entry.window_pattern, "main");
        EXPECT_TRUE(builtin_command_allowed(allowed.name, "main", true)) << allowed.name;
    }
    const std::map<std::string, int> expected{{"path", 8},      {"event", 4}, {"window", 28},
                                              {"webview", 4},   {"app", 8},   {"image", 5},
                                              {"resources", 1}, {"menu", 22}, {"tray", 12}};
    EXPECT_EQ(per_module, expected);
    EXPECT_FALSE(names.contains("plugin:app|show"));  // outside the default sets
}

TEST(Permissions, WindowPatternWildcards) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    };
    // A star stands for any run, even an empty one, and a question mark for exactly one character,
    // so m?in fits main but not min. For a*b*c on abxbc, a star has to take in a b as well. An
    // empty pattern fits only an empty label.
    const Case cases[] = {
        {"main", "main", true},    {"main", "Main", false}, {"main", "mai", false}, {"*", "", true},
        {"*", "anything", true},   {"ma*", "main", true},   {"ma*", "m", false},    {"*in", "main", true},
        {"m?in", "main", true},    {"m?in", "min", false},  {"*a*n", "main", true}, {"a*b*c", "abxbc", true},
        {"a*b*c", "abxbd", false}, {"", "", true},          {"", "main", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_pattern_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
    }
}

}  // namespace
}  // namespace korvanta::shell
