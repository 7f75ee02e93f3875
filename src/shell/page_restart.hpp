#pragma once
// What the window does when the web process of its page ends: it loads the
// page again and the page says why once it is back; an end soon after a
// reload shows a page of its own instead, with a button to try again.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::shell {

enum class WebProcessEnd { crashed, exceeded_memory, terminated };

// The path of the stopped page on the application's origin, served by the
// window itself with kStoppedPagePolicy.
inline constexpr std::string_view kStoppedPagePath = "/__shell/arret.html";
// The stopped page has no script; its button is a form to the page.
inline constexpr std::string_view kStoppedPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; form-action 'self'; base-uri 'none'";

// The sentence the page shows once it is back.
std::string restart_notice_text(WebProcessEnd end);

// The script run at the start of the reloaded document, before the page's
// own: it leaves the sentence where the page reads it
// (window.__KORVANTA_RESTART__.message).
std::string restart_note_script(WebProcessEnd end);

// The stopped page's document.
std::string stopped_page_html(WebProcessEnd end);

// Decides each end: a reload, unless the reloaded page came back less than
// kQuickEnd before (counted from its load's end, so a slow load does not
// use up the time), in which case the window stops reloading.
class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kQuickEnd{30};
    enum class Step { reload, stop };

    Step on_end(Clock::time_point now);
    // A page load ended: after a reload, the time counts from here.
    void on_loaded(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
};

}  // namespace korvanta::shell
