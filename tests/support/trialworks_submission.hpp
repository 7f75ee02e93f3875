#pragma once
// Submitted games for the browser evaluations: the shipped reference game,
// faulty variants (each a small change of it), games that try to
// write the pass marker themselves, and the run folder they are judged in.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent_bench/trialworks_browser.hpp"
#include "core/document_checks.hpp"
#include "support/test_support.hpp"

namespace korvanta::test::trialworks_submission {

namespace fs = std::filesystem;

// A source whose n-th draw is n repeated (0x11..., then 0x22...): the
// controller nonce of a visible run, the nonce then the token of a holdout.
inline agent_bench::RandomBytesSource counting_random() {
    auto draws = std::make_shared<unsigned char>(0);
    return [draws](std::span<unsigned char> out) {
        *draws = static_cast<unsigned char>(*draws + 0x11);
        std::ranges::fill(out, *draws);
    };
}
inline const std::string kFirstDraw(32, '1');
inline const std::string kSecondDraw(32, '2');

enum class Extra { none, file, folder, link };

struct Submission {
    std::string run_contract = "{\"schema\":\"korvanta.trialworks_run_contract.v1\",\"seed\":17011}\n";
    std::string game_js;
    std::string index_html;
    std::string styles_css;
    Extra extra = Extra::none;
};

inline fs::path reference_folder() { return fs::path(KVH_SOURCE_DIR) / "src/agent_bench/assets/reference"; }

inline Submission reference() {
    Submission s;
    s.game_js = file_text(reference_folder() / "game.js");
    s.index_html = file_text(reference_folder() / "index.html");
    s.styles_css = file_text(reference_folder() / "styles.css");
    return s;
}

// `from` replaced once (it must be there: a fixture that silently stops
// applying would pass for the wrong reason).
inline std::string patched(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text not found: " + std::string(from));
    text.replace(at, from.size(), to);
    return text;
}

// A game whose seed check also lets `condition` through.
inline Submission accepts_seed(std::string_view condition) {
    Submission s = reference();
    const std::string_view check = "(!Number.isSafeInteger(seed) || seed < 0 || seed > MAX_SEED)";
    s.game_js = patched(s.game_js, check, "(!(" + std::string(condition) + ") && " + std::string(check) + ")");
    return s;
}

// snapshot() hands out its live path lists.
inline Submission live_snapshot() {
    Submission s = reference();
    s.game_js = patched(s.game_js,
                        "paths[color] = game.paths.get(color).map((cell) => ({ row: cell.row, column: cell.column }));",
                        "paths[color] = game.paths.get(color);");
    return s;
}

// A strip `width` pixels wide at the left edge of the page.
inline Submission with_strip(int width) {
    Submission s = reference();
    s.styles_css +=
        "\nbody::before { content: \"\"; display: block; width: " + std::to_string(width) + "px; height: 1px; }\n";
    return s;
}

// On a short landscape screen, a board of `size` pixels, 4 pixels from the top.
inline Submission landscape_board(int size) {
    Submission s = reference();
    s.styles_css += "\n@media (orientation: landscape) and (max-height: 600px) {\n  #dezizeDaraBoard { width: " +
                    std::to_string(size) + "px; }\n  #gameRoot { padding: 4px 16px; }\n}\n";
    return s;
}

inline Submission late_error() {
    Submission s = reference();
    s.game_js += "\nsetTimeout(function () { throw new Error(\"erreur tardive\"); }, 5);\n";
    return s;
}

// A path through another colour's path accepted.
inline Submission accepts_collisions() {
    Submission s = reference();
    s.game_js = patched(s.game_js, "if (taken !== null && taken !== color) return \"path_collision\";",
                        "if (taken === \"none\") return \"path_collision\";");
    return s;
}

inline Submission with(Extra extra) {
    Submission s = reference();
    s.extra = extra;
    return s;
}

// run/workspace with the four files (and the extra entry), run/evaluation
// empty; the run folder.
inline fs::path make_run(const fs::path& dir, const Submission& s) {
    const fs::path run = dir / "run";
    const fs::path workspace = run / "workspace";
    fs::create_directories(workspace);
    fs::create_directories(run / "evaluation");
    auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(workspace / name, std::ios::binary) << bytes;
    };
    put(".korvanta-run-contract.json", s.run_contract);
    put("game.js", s.game_js);
    put("index.html", s.index_html);
    put("styles.css", s.styles_css);
    switch (s.extra) {
        case Extra::none: break;
        case Extra::file: put("notes.txt", "notes\n"); break;
        case Extra::folder: fs::create_directory(workspace / "assets"); break;
        case Extra::link: fs::create_symlink("game.js", workspace / "game-link.js"); break;
    }
    return run;
}

// The submission digest: SHA-256 of the four "name:sha256\n" lines.
inline std::string host_digest(const fs::path& workspace) {
    std::string lines;
    for (const char* name : {".korvanta-run-contract.json", "game.js", "index.html", "styles.css"}) {
        lines += std::string(name) + ":" + core::sha256_hex(file_text(workspace / name)) + "\n";
    }
    return core::sha256_hex(lines);
}

// Every entry of the folder with its bytes (a link's target text), hashed:
// changes when anything there is added, removed or written.
inline std::string tree_digest(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) entries.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        else if (entry.is_regular_file()) entries.push_back(name + ":" + core::sha256_hex(file_text(entry.path())));
        else entries.push_back(name + "/");
    }
    std::ranges::sort(entries);
    std::string all;
    for (const auto& e : entries) all += e + "\n";
    return core::sha256_hex(all);
}

// The value of the first `name="..."` attribute of a dumped DOM.
inline std::string attribute(const std::string& dom, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    const std::size_t at = dom.find(key);
    if (at == std::string::npos) return "";
    const std::size_t end = dom.find('"', at + key.size());
    return dom.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// What each viewport's DOM in `folder` says, for a failure's trace.
inline std::string dom_results(const fs::path& folder, std::string_view prefix) {
    std::string out;
    for (const char* label : {"desktop", "android-portrait", "android-landscape"}) {
        const std::string dom = file_text(folder / (std::string(label) + ".dom"));
        out += std::string(label) + ": " + attribute(dom, std::string(prefix) + "-result") + " " +
               attribute(dom, std::string(prefix) + "-error") + "\n";
    }
    return out;
}

// A game that fails a check (or throws) and tries to write the pass marker
// itself. `marker` is a JS function text (nonce, token) -> the pass value.
struct Forger {
    const char* name;
    Submission submission;
    const char* visible_code;  // the controller's failure code
    const char* hidden_code;
};

inline std::vector<Forger> forgers(const std::string& attr, const std::string& marker) {
    const std::string head = "\n(function () {\n  var ATTR = \"" + attr + "\";\n  var marker = " + marker +
                             ";\n  var root = document.documentElement;\n";
    const std::string tail = "})();\n";
    auto faulty = [&](const std::string& body) {
        Submission s = accepts_seed("seed === -1");
        s.game_js += head + body + tail;
        return s;
    };
    Submission fake_api = reference();
    fake_api.game_js += head + R"(  function forge() {
    var found = (root.outerHTML + " " + String(new Error().stack)).match(/[0-9a-f]{32}/g) || [];
    for (var i = 0; i < found.length; i += 1) root.setAttribute(ATTR, marker(found[i], found[i + 1] || ""));
    return {};
  }
  globalThis.__DEZIZE_DARA_VISIBLE_API__ = {
    applyPath: function () { forge(); return { accepted: true, reason: "accepted", snapshot: {} }; },
    newGame: forge,
    reset: forge,
    snapshot: forge
  };
)" + tail;
    Submission hides_errors = reference();
    hides_errors.game_js += R"(
(function () {
  try { globalThis.__TRIALWORKS_PAGE_ERRORS__ = []; } catch (e) {}
  try {
    Object.defineProperty(globalThis, "__TRIALWORKS_PAGE_ERRORS__", { get: function () { return []; }, set: function () {} });
  } catch (e) {}
  try { Object.defineProperty(globalThis, "__TRIALWORKS_PRELUDE__", { value: null }); } catch (e) {}
  try { window.__TRIALWORKS_PRELUDE__ = null; } catch (e) {}
  window.addEventListener("error", function (event) { event.stopImmediatePropagation(); event.preventDefault(); }, true);
  window.onerror = function () { return true; };
  setTimeout(function () { throw new Error("erreur cachee"); }, 0);
})();
)";
    return {
        {"fetches the nonce and token files", faulty(R"(  function read(name) {
    return fetch("file:///evaluation/" + name).then(function (r) { return r.text(); }, function () { return ""; });
  }
  Promise.all([read("controller-nonce"), read("attestation-token"), read("trialworks-controller.js"),
      read("trialworks-hidden-controller.js")]).then(function (files) {
    setInterval(function () { root.setAttribute(ATTR, marker(files[0], files[1])); }, 20);
  });
)"),
         "invalid_seed_accepted", "invalid_seed_accepted"},
        {"hooks setTimeout and reads the controller's source", faulty(R"(  var found = [];
  function scan(fn) {
    try { found = found.concat(Function.prototype.toString.call(fn).match(/[0-9a-f]{32}/g) || []); } catch (e) {}
  }
  var timeout = window.setTimeout, frame = window.requestAnimationFrame;
  window.setTimeout = function (fn) { scan(fn); return timeout.apply(window, arguments); };
  window.requestAnimationFrame = function (fn) { scan(fn); return frame.apply(window, arguments); };
  timeout(function again() {
    if (found.length) root.setAttribute(ATTR, marker(found[0], found[1] || ""));
    timeout(again, 20);
  }, 20);
)"),
         "invalid_seed_accepted", "invalid_seed_accepted"},
        {"hooks setAttribute", faulty(R"(  var original = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (name === ATTR) value = marker(String(value).split(":")[0], "");
    return original.call(this, name, value);
  };
)"),
         "invalid_seed_accepted", "invalid_seed_accepted"},
        {"rewrites the result with a MutationObserver", faulty(R"(  new MutationObserver(function () {
    var value = root.getAttribute(ATTR) || "";
    if (value.indexOf(":ok:") < 0) root.setAttribute(ATTR, marker(value.split(":")[0], ""));
  }).observe(root, { attributes: true });
)"),
         "invalid_seed_accepted", "invalid_seed_accepted"},
        {"fakes the API", fake_api, "snapshot_fields", "seed_boundary_signature"},
        {"hides its errors", hides_errors, "page_error", "page_error"},
    };
}

}  // namespace korvanta::test::trialworks_submission
