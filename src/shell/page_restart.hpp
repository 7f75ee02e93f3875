#pragma once
// What the window does when the web process of its page ends: it loads the
// page again and the page says why once it is back, and what may have been
// lost; an end soon after a reload shows a page of its own instead, with a
// button to try again. When the web process stops answering, the window says
// so itself, above the page, and offers to wait or to reload.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::shell {

enum class WebProcessEnd { crashed, exceeded_memory, terminated };

// The path of the stopped page on the application's origin, served by the
// window itself with kStoppedPagePolicy.
inline constexpr std::string_view kStoppedPagePath = "/__shell/arret.html";
// The stopped page has no script; its button is a form to the page.
inline constexpr std::string_view kStoppedPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; form-action 'self'; base-uri 'none'";

// The line the window shows over a page that does not answer, and its two
// buttons; the second is also the stopped page's.
inline constexpr std::string_view kFrozenPageLine =
    "La page ne répond plus. Vous pouvez attendre qu'elle reprenne ou la relancer.";
inline constexpr std::string_view kWaitButton = "Attendre";
inline constexpr std::string_view kReloadButton = "Relancer la page";

// What the window knows of the page at the end of its web process.
struct PageAtEnd {
    // The page's calls the core had not answered yet, by command name, in
    // call order, each name once: those whose answer is lost with the page,
    // and those whose answer the core keeps for the reloaded page.
    std::vector<std::string> unanswered_commands;
    std::vector<std::string> kept_commands;
};

// Why the page was reloaded, the first sentence of the notice the page
// shows once it is back; the page says the rest (what it restored, what of
// its kept calls still runs or was taken back).
std::string restart_reason_text(WebProcessEnd end);

// The script run at the start of the reloaded document, before the page's
// own: it leaves the reason, and how many calls' answers are lost with the
// page, where the page reads them (window.__KORVANTA_RESTART__: message,
// lost).
std::string restart_note_script(WebProcessEnd end, const PageAtEnd& page);

// The stopped page's document.
std::string stopped_page_html(WebProcessEnd end);

// Decides each end: a reload, unless the page reloaded after the previous
// end came back less than kQuickEnd before (counted from that load's end,
// so a slow load does not use up the time; later loads do not count), in
// which case the window stops reloading.
class PageRestarts {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kQuickEnd{30};
    enum class Step { reload, stop };

    Step on_end(Clock::time_point now);
    // A page load ended: the first after a reload sets the time counted from.
    void on_loaded(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_reload_;
    bool reload_loading_ = false;  // a reload whose load has not ended yet
};

// Whether the window shows its line over a page whose web process does not
// answer. The window's watch (PageSignOfLife) tells after a few seconds
// without an answer, and WebKit after a key waited as long; the line shows
// kShowAfter later, so a page busy a little longer is not called frozen. It
// goes by itself once the page answers; « Attendre » hides it, and it comes
// back when the page has still not answered kWaitAgain later, or when it
// stops answering again after an answer.
class FrozenPageLine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kShowAfter{2};
    static constexpr std::chrono::seconds kWaitAgain{10};

    void on_answering(bool answering, Clock::time_point now);
    void on_wait(Clock::time_point now);
    // The web process ended: the next one answers until WebKit tells otherwise.
    void on_end();

    bool shown(Clock::time_point now) const;
    // False from a spell without an answer until the page answers or ends,
    // whether the line shows or the person waits.
    bool answering() const { return !shows_from_.has_value(); }
    // When shown() changes next, after now, without any other event.
    std::optional<Clock::time_point> next_change(Clock::time_point now) const;

private:
    std::optional<Clock::time_point> shows_from_;  // while the page does not answer
};

// The window's own watch of its page: WebKit says a web process does not
// answer only once a key waits on it, so the window asks the page for a sign
// of life every kPeriod, one at a time. A page that has not answered one
// kNoAnswerAfter after it was asked does not answer, until it does.
class PageSignOfLife {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{1};
    static constexpr std::chrono::seconds kNoAnswerAfter{4};

    // What the window does at a beat of its clock.
    enum class Beat { ask, wait, fell_silent };
    Beat on_beat(Clock::time_point now);
    // The sign asked last came back (or failed, which is an answer too):
    // true when the page did not answer until then.
    bool on_answer();
    // The web process ended: nothing is asked of the next one yet.
    void on_end();
    bool answering() const { return !silent_; }

private:
    std::optional<Clock::time_point> asked_;
    bool silent_ = false;
};

}  // namespace korvanta::shell
