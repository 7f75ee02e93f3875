/*
 * Checks which addresses count as the app's own origin. Scheme and host must both match, with the
 * host in any letter case, while path, query and fragment are free and may be absent. User info, a
 * port, a longer host such as app.evil or a missing double slash makes the address foreign, and
 * text that is no address is refused.
 */
#include "shell/gtk/gtk_host.hpp"

#include <gtest/gtest.h>

namespace korvanta::shell {
namespace {

TEST(AppOrigin, AcceptsOnlyTheEmbeddedOrigin) {
    struct Case {
        const char* uri;
        bool app;
    };
    const Case cases[] = {
        {"korvanta://app/index.html", true},
        {"korvanta://app/", true},
        {"korvanta://app", true},
        {"korvanta://APP/vendor/qrcode-generator.js?x=1#top", true},
        {"korvanta://app.evil/index.html", false},
        {"korvanta://evil/index.html", false},
        {"korvanta://user@app/index.html", false},
        {"korvanta://app:8080/index.html", false},
        {"http://app/index.html", false},
        {"https://korvanta.example/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"file:///etc/passwd", false},
        {"korvanta:app/index.html", false},
        {"", false},
        {"not a uri", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_app_origin_uri(c.uri), c.app) << c.uri;
    }
}

}  // namespace
}  // namespace korvanta::shell
