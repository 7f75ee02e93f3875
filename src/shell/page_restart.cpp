/*
 * Puts the end of a web process into French words for the page, and decides what the window does
 * about a page that ended or went silent. One phrase per kind of end feeds both the reload notice
 * and the stopped page. The three classes share no state and read no clock: the caller passes the
 * time in and carries the result of one to the next.
 */
#include "shell/page_restart.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <string>

#include "core/app_paths.hpp"

namespace korvanta::shell {

namespace {

// What the process did, after "le processus qui l'affichait".
std::string_view what_it_did(WebProcessEnd end) {
    switch (end) {
        case WebProcessEnd::exceeded_memory: return "a dépassé la mémoire qui lui est permise";
        // The window ends it only when the person asks, from its line over
        // a page that does not answer.
        case WebProcessEnd::terminated: return "a été arrêté parce qu'il ne répondait plus";
        // Leaves the switch for the last return, which also covers a value outside the
        // enumerators.
        case WebProcessEnd::crashed: break;
    }
    return "s'est arrêté brutalement (plantage ou arrêt forcé)";
}

}  // namespace

std::string restart_reason_text(WebProcessEnd end) {
    return "Page relancée : le processus qui l'affichait " + std::string(what_it_did(end)) + ".";
}

std::string restart_note_script(WebProcessEnd end, const PageAtEnd& page) {
    const nlohmann::json message = restart_reason_text(end);
    // dump() writes the message as a quoted, escaped JSON string, which JavaScript reads as a
    // literal. The property is neither writable nor configurable, so running the script twice in
    // one document throws.
    return "Object.defineProperty(window, '__KORVANTA_RESTART__', { value: Object.freeze({ message: " + message.dump() +
           ", lost: " + std::to_string(page.unanswered_commands.size()) + " }) });";
}

// The inserted texts get no HTML escaping, so each must already be valid as HTML.
std::string stopped_page_html(WebProcessEnd end) {
    return R"(<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>)" + std::string(core::kProductName) +
           R"(</title>
<style>
html { color-scheme: dark; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: #171512; color: #f3eee5;
  font: 16px/1.55 "Segoe UI", Inter, ui-sans-serif, system-ui, sans-serif; }
main { max-width: 36rem; padding: 2rem; }
h1 { font-size: 1.45rem; margin: 0 0 1rem; }
p { margin: 0 0 1rem; }
.hint { color: #b5ac9e; font-size: 0.92rem; }
form { margin: 1.5rem 0; }
button { font: inherit; font-weight: 600; padding: 0.6rem 1.3rem; border-radius: 8px; cursor: pointer;
  border: 1px solid #d9ba82; background: #d9ba82; color: #241a08; }
button:hover { background: #efd9ae; }
button:focus-visible { outline: 2px solid #f3eee5; outline-offset: 3px; }
</style>
</head>
<body>
<main>
<h1>La page s'est de nouveau arrêtée</h1>
<p>Le processus qui affiche la page a pris fin deux fois en moins de )" +
           std::to_string(PageRestarts::kQuickEnd.count()) + R"( secondes ; la dernière fois, il )" +
           std::string(what_it_did(end)) + R"(. La fenêtre ne la relance plus d'elle-même.</p>
<p>Vos données sont intactes : l'application les garde, pas la page.</p>
<form action="/index.html" method="get"><button id="retry" type="submit" autofocus>)" +
           std::string(kReloadButton) + R"(</button></form>
<p class="hint">Si la page s'arrête encore, fermez la fenêtre puis rouvrez l'application.</p>
</main>
</body>
</html>
)";
}

PageRestarts::Step PageRestarts::on_end(Clock::time_point now) {
    // With a reload that finished loading at 5 s, an end at 34 s stops (29 < 30) and one at 35 s
    // reloads. The first end always reloads.
    if (last_reload_ && now - *last_reload_ < kQuickEnd) {
        // Keeps the next load to end, such as the stopped page's own, from moving last_reload_.
        reload_loading_ = false;
        return Step::stop;
    }
    last_reload_ = now;
    reload_loading_ = true;
    return Step::reload;
}

void PageRestarts::on_loaded(Clock::time_point now) {
    if (!reload_loading_) return;
    reload_loading_ = false;
    // The dereference holds because reload_loading_ is only set together with last_reload_, which
    // is never cleared.
    last_reload_ = std::max(*last_reload_, now);
}

void FrozenPageLine::on_answering(bool answering, Clock::time_point now) {
    // Repeated reports of silence keep the first time: told at 10 s and again at 11 s, the line
    // still shows at 12 s.
    if (answering) shows_from_.reset();
    else if (!shows_from_) shows_from_ = now + kShowAfter;
}

void FrozenPageLine::on_wait(Clock::time_point now) {
    if (shows_from_) shows_from_ = now + kWaitAgain;
}

void FrozenPageLine::on_end() { shows_from_.reset(); }

bool FrozenPageLine::shown(Clock::time_point now) const { return shows_from_ && now >= *shows_from_; }

std::optional<FrozenPageLine::Clock::time_point> FrozenPageLine::next_change(Clock::time_point now) const {
    // Once the line shows, only an event can hide it, so there is no time to wake for.
    if (!shows_from_ || now >= *shows_from_) return std::nullopt;
    return shows_from_;
}

PageSignOfLife::Beat PageSignOfLife::on_beat(Clock::time_point now) {
    if (!asked_) {
        asked_ = now;
        return Beat::ask;
    }
    // Asked at 0 s with a beat each second, the page falls silent at 4 s. That is reported once,
    // and asked_ stays set so that no second request goes out before an answer.
    if (!silent_ && now - *asked_ >= kNoAnswerAfter) {
        silent_ = true;
        return Beat::fell_silent;
    }
    return Beat::wait;
}

bool PageSignOfLife::on_answer() {
    asked_.reset();
    // Read before the reset, so the caller learns that a silence has just ended.
    const bool was_silent = silent_;
    silent_ = false;
    return was_silent;
}

void PageSignOfLife::on_end() {
    asked_.reset();
    silent_ = false;
}

}  // namespace korvanta::shell
