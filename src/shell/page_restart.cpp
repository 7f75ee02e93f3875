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
        case WebProcessEnd::terminated: return "a été arrêté";
        case WebProcessEnd::crashed: break;
    }
    return "s'est arrêté brutalement (plantage ou arrêt forcé)";
}

}  // namespace

std::string restart_notice_text(WebProcessEnd end) {
    return "Page relancée : le processus qui l'affichait " + std::string(what_it_did(end)) + ".";
}

std::string restart_note_script(WebProcessEnd end) {
    const nlohmann::json message = restart_notice_text(end);
    return "Object.defineProperty(window, '__KORVANTA_RESTART__', { value: Object.freeze({ message: " + message.dump() +
           " }) });";
}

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
<form action="/index.html" method="get"><button id="retry" type="submit" autofocus>Relancer la page</button></form>
<p class="hint">Si la page s'arrête encore, fermez la fenêtre puis rouvrez l'application.</p>
</main>
</body>
</html>
)";
}

PageRestarts::Step PageRestarts::on_end(Clock::time_point now) {
    if (last_reload_ && now - *last_reload_ < kQuickEnd) return Step::stop;
    last_reload_ = now;
    return Step::reload;
}

void PageRestarts::on_loaded(Clock::time_point now) {
    if (last_reload_) last_reload_ = std::max(*last_reload_, now);
}

}  // namespace korvanta::shell
