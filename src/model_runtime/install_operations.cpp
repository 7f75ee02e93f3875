/*
 * Installs, removes and cancels models through the Ollama command line, and starts the installer
 * of Ollama itself. A pull runs as a child process with one reader thread per pipe; the readers
 * feed the output tails and the progress events while the calling thread watches for cancel, exit
 * and time limit. The pull sends no closing event: finish_model_install takes its outcome, removes
 * the registry entry and sends that event. cancel_ollama_install just raises flags, which the
 * running work notices by itself. Removal and the runtime's installer send their own closing
 * events.
 */
#include "model_runtime/install_operations.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/external_links.hpp"
#include "core/fault_text.hpp"
#include "core/process_runner.hpp"
#include "core/json_records.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model_runtime/cli_text.hpp"
#include "model_runtime/install_progress.hpp"
#include "model_runtime/model_names.hpp"
#include "model_runtime/runtime_detection.hpp"
#include "platform/process.hpp"
#include "core/try.hpp"

namespace korvanta::model_runtime {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kPullReadChunk = 512;
// How long the readers may go on after the child has ended, before its process tree is killed to
// free the pipes.
constexpr std::chrono::milliseconds kPullStreamDrain{2'000};

// Measured on the steady clock, so a change of the system's time does not distort a duration.
core::u128 elapsed_ms_since(SteadyClock::time_point start) {
    return static_cast<core::u128>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

std::string first_scalars(std::string_view text, std::size_t n) { return std::string(core::utf8_prefix(text, n)); }

// Both pipe readers of one pull; the job waits for them with a bound.
struct PullReaders {
    // Guards finished; done is signalled while it is held.
    std::mutex mutex;
    std::condition_variable done;
    // Reaches 2 when both pipes are dealt with. A reader whose thread could not start is counted
    // too.
    int finished = 0;

    bool wait_both(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        // The predicate covers readers that finished before the wait began as well as spurious
        // wake-ups. False means the limit passed with a pipe still open.
        return done.wait_for(lock, limit, [this] { return finished == 2; });
    }
};

// Reads one pipe of the pull: tail, then each recognised progress line once.
void forward_cli_output(int fd, core::AppHandle& app, const std::string& model, std::string_view stream,
                        OutputTail& tail, PullReaders& readers) {
    // The last line sent from this pipe. A progress bar redrawn with the same text sends one
    // event, not one per redraw.
    std::string last;
    char buffer[kPullReadChunk];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means that every writer has closed the pipe, processes started by the child
        // included.
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            emit_install_progress(app.events(), model, stream,
                                  "Lecture sortie Ollama interrompue: " + core::fault_text("la sortie d'Ollama", errno), false,
                                  false);
            break;
        }
        const std::string chunk = core::utf8_lossy(std::string_view(buffer, static_cast<std::size_t>(n)));
        // The tail keeps the terminal codes, which is why last_output_line strips them again
        // later.
        append_output_tail(tail, chunk);
        std::string text = strip_terminal_codes(chunk);
        // A carriage return redraws a line on a terminal; as a line feed it makes each redraw a
        // line of its own.
        std::replace(text.begin(), text.end(), '\r', '\n');
        for (std::string_view line : core::split_fields(text, '\n')) {
            auto progress = parse_pull_progress_text(core::trim_unicode_white_space(line));
            if (!progress || *progress == last) continue;
            emit_install_progress(app.events(), model, stream, *progress, false, false);
            last = std::move(*progress);
        }
    }
    ::close(fd);
    // Counted after the pipe is closed. The lock ensures that wait_both cannot miss the change
    // between its test and its sleep.
    std::lock_guard lock(readers.mutex);
    ++readers.finished;
    readers.done.notify_all();
}

platform::SpawnedChild tree_of(const platform::SpawnedChild& child) { return child; }

// The command's own last word: the last non-blank line of its output as a
// terminal shows it (redrawn lines apart, colour codes dropped).
std::string last_output_line(std::string_view text) {
    // With "10 %\r100 %\rError: no space\n" the result is "Error: no space"; blank text gives an
    // empty string.
    std::string shown = strip_terminal_codes(std::string(text));
    std::replace(shown.begin(), shown.end(), '\r', '\n');
    std::string last;
    for (std::string_view line : core::split_fields(shown, '\n')) {
        const std::string_view trimmed = core::trim_unicode_white_space(line);
        if (!trimmed.empty()) last = std::string(trimmed);
    }
    return last;
}

// The command's own message: its error output's last line, else its
// standard output's.
std::string cli_last_words(std::string_view err_text, std::string_view out_text) {
    std::string words = last_output_line(err_text);
    if (words.empty()) words = last_output_line(out_text);
    return words;
}

// Why a pull through the command line failed: a French sentence, then the
// command's own message, or that it gave none.
std::string cli_pull_failure(int exit_code, std::string_view words) {
    // Code 1 without words reads "La commande ollama pull a échoué (code 1) sans message."
    const std::string head = "La commande ollama pull a échoué (code " + std::to_string(exit_code) + ")";
    if (words.empty()) return head + " sans message.";
    return head + " : " + core::echoed_text(words);
}

}  // namespace

std::chrono::seconds cli_pull_time_limit(std::optional<std::uint64_t> timeout_seconds) {
    // Half an hour when no limit is given; otherwise 10 becomes 60 and 10000 becomes 7200.
    if (!timeout_seconds) return std::chrono::seconds(1800);
    return std::chrono::seconds(std::clamp<std::uint64_t>(*timeout_seconds, 60, 7200));
}

// Two kinds of failure leave here. A pull that could not start, failed or ran out of time is a
// result with error and error_kind; a cancel before the start, a refused name or a child whose
// state cannot be read is the unexpected side. The caller passes either one to
// finish_model_install.
std::expected<InstallModelResult, std::string> pull_model_via_cli(core::AppHandle& app,
                                                                  const InstallCall& call,
                                                                  ActiveInstallEntry& entry, const Endpoints& endpoints,
                                                                  const CliPullTiming& timing) {
    // Comes before anything else, so a cancel that arrived early starts no process and sends no
    // event.
    if (entry.cancelled.raised()) return std::unexpected(std::string("Installation annulée avant lancement."));
    const std::string model = KVH_TRY(call.model).str();
    const bool in_wsl = call.runtime.in_wsl();
    const auto limit_seconds = cli_pull_time_limit(call.request.timeout_seconds);
    // A limit in timing replaces the request's. The texts shown to the person use the one in
    // force, in whole seconds: 2500 ms reads as 2.
    const std::chrono::milliseconds limit = timing.limit.value_or(limit_seconds);
    const std::string limit_text = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    const auto start = SteadyClock::now();
    const std::string tag(runtime_tag(in_wsl));
    emit_install_progress(app.events(), model, "cmd", tag + " pull " + model, false, false);

    auto command = ollama_command(in_wsl, endpoints);
    command.args.push_back("pull");
    command.args.push_back(model);
    // With no input attached, the command cannot sit waiting for someone to type.
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    auto spawned = platform::spawn_process(command, platform::Capture::pipe, platform::Capture::pipe);
    // No child and no reader exist yet, so this return has nothing to stop or join.
    if (!spawned) {
        InstallModelResult failed;
        failed.model = model;
        failed.elapsed_ms = elapsed_ms_since(start);
        failed.error = "Impossible de lancer Ollama: " + core::start_fault_text(command, spawned.error());
        failed.error_kind = ollama_fault_kind_text({.process = core::ProcessRunFault::Kind::not_started});
        failed.created_at_ms = core::now_ms();
        return failed;
    }
    const platform::SpawnedChild child = *spawned;

    // The reader threads hold references to these three objects. They are declared before the
    // threads, and each return below joins first; destroying a joinable std::thread would end the
    // program.
    OutputTail out_tail;
    OutputTail err_tail;
    PullReaders readers;
    std::thread out_reader;
    std::thread err_reader;
    // If the thread cannot be created, its pipe is closed and counted as finished, or wait_both
    // would wait for a reader that does not exist. No signal is needed, as nobody is waiting yet.
    auto start_reader = [&](std::thread& thread, int fd, OutputTail& tail) {
        try {
            thread =
                std::thread(forward_cli_output, fd, std::ref(app), model, "ollama", std::ref(tail), std::ref(readers));
        } catch (const std::system_error&) {
            ::close(fd);
            std::lock_guard lock(readers.mutex);
            ++readers.finished;
        }
    };
    start_reader(out_reader, child.stdout_fd, out_tail);
    start_reader(err_reader, child.stderr_fd, err_tail);
    // Every way out joins the readers; what outlived the child and keeps a
    // pipe open goes with its process tree.
    auto finish_readers = [&] {
        // The order matters: a bounded wait, then the kill, then the joins. Joining first could
        // block for as long as a leftover process keeps the pipe open.
        if (!readers.wait_both(kPullStreamDrain)) platform::kill_process_tree(tree_of(child));
        if (out_reader.joinable()) out_reader.join();
        if (err_reader.joinable()) err_reader.join();
    };

    int exit_code = 0;
    bool timed_out = false;
    auto notice_clock = SteadyClock::now();
    // The last poll's answer, when the wait between turns gave one.
    std::optional<std::expected<std::optional<int>, platform::ProcessFault>> status;
    // Each turn looks at the cancel flag, then the child's exit, then the periodic notice, then
    // the time limit. A cancel therefore wins over an exit seen in the same turn.
    while (true) {
        if (entry.cancelled.raised()) {
            // The pull's own process group and everything started under it.
            platform::kill_process_tree(tree_of(child));
            // The kill is followed by a wait, which collects the child and its exit code. If that
            // wait fails, the stop is reported as unconfirmed.
            auto code = platform::wait_process(child.pid);
            if (!code) {
                finish_readers();
                return std::unexpected("Arrêt Ollama non confirmé: " +
                                       core::process_fault_text(command.program, code.error().error));
            }
            // A cancelled pull goes on to the common end. finish_model_install then replaces an
            // unsuccessful result with the cancel text.
            exit_code = *code;
            break;
        }
        // The value has three layers: whether there is an answer, whether the poll worked, and the
        // exit code if the child has ended. An answer from the timed wait is used before polling
        // again.
        if (!status) status = platform::try_wait_process(child.pid);
        // The child's state is unknown here, so its tree is killed before the readers are joined.
        if (!*status) {
            platform::kill_process_tree(tree_of(child));
            (void)platform::wait_process(child.pid);
            finish_readers();
            return std::unexpected("Installation Ollama illisible: " +
                                   core::process_fault_text(command.program, status->error().error));
        }
        // Empty means the child is still running.
        if (**status) {
            exit_code = ***status;
            break;
        }
        status.reset();
        // The notice goes out at intervals even when the command prints nothing the parser
        // recognises.
        if (SteadyClock::now() - notice_clock >= timing.notice) {
            emit_install_progress(app.events(), model, "info", "Téléchargement ou installation toujours en cours...",
                                  false, false);
            notice_clock = SteadyClock::now();
        }
        // The wait lasts at most one poll step, so a cancel or the time limit is noticed about
        // that late at worst.
        if (SteadyClock::now() - start < limit) {
            // Woken early by an exit; a cancel is seen at the next turn.
            status = platform::wait_process_for(child.pid, timing.poll);
            continue;
        }
        emit_install_progress(app.events(), model, "erreur",
                              "Temps limite atteint après " + limit_text + " secondes. Arrêt du téléchargement.", false,
                              false);
        platform::kill_process_tree(tree_of(child));
        auto code = platform::wait_process(child.pid);
        if (!code) {
            finish_readers();
            return std::unexpected("Fin Ollama indisponible: " +
                                   core::process_fault_text(command.program, code.error().error));
        }
        exit_code = *code;
        // Kept apart from the exit code, because the command may end with 0 just as it is being
        // stopped; such a pull still counts as failed.
        timed_out = true;
        break;
    }
    // The tails are read after this, once both readers have ended and nothing more can be added.
    finish_readers();

    const std::string out_text(core::trim_unicode_white_space(read_output_tail(out_tail)));
    const std::string err_text(core::trim_unicode_white_space(read_output_tail(err_tail)));
    InstallModelResult result;
    result.model = model;
    result.success = exit_code == 0 && !timed_out;
    result.elapsed_ms = elapsed_ms_since(start);
    result.output_preview = first_scalars(out_text, 900);
    if (timed_out) {
        result.error = "Installation stoppée après " + limit_text + " secondes.";
        result.error_kind = ollama_fault_kind_text({.time_limit = true});
    } else if (!result.success) {
        // The same words go into the message and into the choice of error_kind, so the two rest on
        // one source.
        const std::string words = cli_last_words(err_text, out_text);
        result.error = cli_pull_failure(exit_code, words);
        result.error_kind = ollama_fault_kind_text({.peer_text = words});
    }
    result.created_at_ms = core::now_ms();
    return result;
}

// The single closing step of an install. It takes the entry out of the registry first, which also
// tells whether a cancel was asked for, then sends one closing event that matches the returned
// outcome.
std::expected<InstallModelResult, std::string> finish_model_install(
    core::AppHandle& app, ActiveInstalls& registry, std::string_view key, std::string_view model,
    std::expected<InstallModelResult, std::string> outcome,
    std::optional<std::chrono::steady_clock::time_point> started) {
    const std::string name(model);
    // A registry that cannot be read sends no closing event.
    const bool cancelled = KVH_TRY(unregister_active_install(registry, key));
    // A cancel that came too late does not hide a finished install: success is kept. Any other
    // outcome, an unexpected one included, becomes the cancelled result.
    if (cancelled && !(outcome && outcome->success)) {
        InstallModelResult stopped;
        stopped.model = name;
        // Time from the caller's start when known, else the outcome's own figure, else 0 when the
        // outcome has none.
        stopped.elapsed_ms = started ? elapsed_ms_since(*started) : (outcome ? outcome->elapsed_ms : 0);
        stopped.error = "Installation annulée. État du serveur à vérifier.";
        stopped.created_at_ms = core::now_ms();
        outcome = std::move(stopped);
    }
    if (!outcome) {
        emit_install_progress(app.events(), name, "erreur", outcome.error(), true, false);
        return outcome;
    }
    if (outcome->success) {
        emit_install_progress(app.events(), name, "ok", "Installation terminée.", true, true);
    } else {
        const std::string text = outcome->error && !outcome->error->empty()
                                     ? *outcome->error
                                     : std::string("Installation incomplète : aucune raison donnée par Ollama.");
        // The default reason is written back too, so the record and the event say the same.
        if (!outcome->error || outcome->error->empty()) outcome->error = text;
        emit_install_progress(app.events(), name, "erreur", text, true, false);
    }
    return outcome;
}

// The unexpected side means the command could not be run to an end. A time limit or a non-zero
// exit code is a result with success false.
std::expected<InstallModelResult, OllamaFailure> remove_model_via_cli(core::AppHandle& app, std::string_view model,
                                                                      bool in_wsl, std::chrono::milliseconds time_limit,
                                                                      std::chrono::steady_clock::time_point started,
                                                                      const Endpoints& endpoints) {
    const std::string name(model);
    const std::string tag(runtime_tag(in_wsl));
    emit_install_progress(app.events(), name, "cmd", tag + " rm " + name, false, false);
    auto command = ollama_command(in_wsl, endpoints);
    command.args.push_back("rm");
    command.args.push_back(name);
    command.stdin_mode = platform::ProcessCommand::Stdin::null;
    // Blocks until the command ends or the limit passes. It has no registry entry, so
    // cancel_ollama_install does not reach it.
    auto run = core::run_child_process(std::move(command), time_limit, "Suppression " + tag);
    if (!run) {
        // The console still gets its closing line.
        emit_install_progress(app.events(), name, "erreur", "Suppression incomplète.", true, false);
        return std::unexpected(run.error());
    }
    // Each stream comes out as one line of at most 700 code points, without terminal codes.
    const std::string out = strip_thinking_text(core::utf8_lossy(run->stdout_bytes));
    const std::string err = strip_thinking_text(core::utf8_lossy(run->stderr_bytes));
    // The command's own lines, as the console shows them.
    for (const std::string* text : {&out, &err}) {
        std::string cleaned = strip_terminal_codes(*text);
        std::replace(cleaned.begin(), cleaned.end(), '\r', '\n');
        for (std::string_view line : core::split_fields(cleaned, '\n')) {
            const std::string_view trimmed = core::trim_unicode_white_space(line);
            if (!trimmed.empty()) emit_install_progress(app.events(), name, "ollama", trimmed, false, false);
        }
    }
    InstallModelResult result;
    result.model = name;
    result.success = run->exit_code == 0 && !run->timed_out;
    std::string fallback;
    if (result.success) {
        fallback = name + " supprimé.";
    } else if (run->timed_out) {
        result.error = "Suppression stoppée après " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
                       " secondes.";
        result.error_kind = ollama_fault_kind_text({.time_limit = true});
    } else {
        result.error = std::string(core::trim_unicode_white_space(core::utf8_prefix(err, 700)));
        result.error_kind = ollama_fault_kind_text({.peer_text = err});
    }
    // Both failing branches above set error, so the optional holds a value here.
    if (!result.success) fallback = *result.error;
    if (result.success) {
        emit_install_progress(app.events(), name, "ok", "Modèle supprimé.", true, true);
    } else {
        emit_install_progress(app.events(), name, "erreur", "Suppression incomplète.", true, false);
    }
    // rm may print nothing on its standard output; the preview then shows the success sentence or
    // the error instead.
    result.output_preview = first_scalars(core::trim_unicode_white_space(out).empty() ? fallback : out, 900);
    result.elapsed_ms = elapsed_ms_since(started);
    result.created_at_ms = core::now_ms();
    return result;
}

// Asks for a stop and returns without waiting for it. Finding nothing to stop is a normal result
// with cancelled false, not an error.
std::expected<InstallCancelResult, std::string> cancel_ollama_install(core::AppHandle& app, ActiveInstalls& registry,
                                                                      const std::string& model) {
    auto name = KVH_TRY(validate_ollama_model_name(model));
    bool found = false;
    {
        // Held while the entries are looked up and their flags raised, and released before the
        // running benchmarks are asked.
        std::lock_guard lock(registry.mutex);
        if (registry.poisoned) return std::unexpected(std::string(kInstallRegistryUnavailable));
        // The native runtime and WSL have separate keys, so the same model can be under way in
        // both; both are stopped.
        for (bool in_wsl : {false, true}) {
            const auto it = registry.installs.find(active_install_key(in_wsl, name));
            if (it == registry.installs.end()) continue;
            // The flag goes up before the wake, so that a woken waiter finds it raised.
            it->second->cancelled.raise();
            it->second->wake();
            found = true;
        }
    }
    // A benchmark of the model stops too: its own flag, polled by its passes.
    if (running_benchmarks().stop(name)) found = true;
    InstallCancelResult result;
    result.model = name;
    result.cancelled = found;
    result.message = found ? "Annulation demandée ; arrêt en cours, état du serveur à vérifier."
                           : "Aucun téléchargement actif pour ce modèle.";
    // Not a closing event: for an install, that one comes from finish_model_install once the work
    // has really ended.
    emit_install_progress(app.events(), name, "alerte", result.message, false, false);
    result.created_at_ms = core::now_ms();
    return result;
}

// Failures are told in the record's error, so there is no unexpected side. Each way out sends a
// closing event and goes through finish.
InstallModelResult install_ollama_runtime(core::AppHandle& app, const Endpoints& endpoints) {
    const auto start = SteadyClock::now();
    const std::string model(kRuntimeInstallModel);
    InstallModelResult result;
    result.model = model;
    // Fills the one shared result and stamps its times, so elapsed_ms includes the time the dialog
    // was open.
    auto finish = [&](bool success, std::string preview, std::optional<std::string> error) {
        result.success = success;
        result.output_preview = std::move(preview);
        result.error = std::move(error);
        result.elapsed_ms = elapsed_ms_since(start);
        result.created_at_ms = core::now_ms();
        return result;
    };
    // Either sign is enough; the API is probed when the command line gives no answer. Both look at
    // the native runtime, not at WSL.
    const bool present = run_ollama_cli(false, "--version", endpoints).has_value() ||
                         probe_ollama_api(false, "ollama-api", endpoints).has_value();
    if (present) {
        emit_install_progress(app.events(), model, "ok", "Ollama est déjà installé et accessible.", true, true);
        return finish(true, "Ollama déjà installé.", std::nullopt);
    }
    // Nothing is started before the person agrees.
    auto agreed = core::ask_native_confirmation(
        app, "Installer Ollama",
        "Installer maintenant le runtime local Ollama ?\n\nLe gestionnaire de paquets winget démarre l'installeur "
        "officiel d'Ollama ; sans winget, la page officielle de téléchargement s'ouvre dans le navigateur.\n"
        "Termine ensuite l'installation dans la fenêtre de l'installeur, puis relance le scan.",
        "Installer", "Annuler");
    if (!agreed || !*agreed) {
        // A refusal and a dialog that could not be shown both end the install, each with its own
        // message.
        const std::string message = agreed ? std::string(kRuntimeInstallCancelledByUser) : agreed.error().message;
        emit_install_progress(app.events(), model, "erreur", message, true, false);
        return finish(false, "", message);
    }

    platform::ProcessCommand winget;
    winget.program = endpoints.winget_program;
    // Both agreements are accepted on the command line, because the process has no input through
    // which to answer a prompt.
    winget.args = {
        "install", "--id", "Ollama.Ollama", "-e", "--accept-package-agreements", "--accept-source-agreements"};
    winget.stdin_mode = platform::ProcessCommand::Stdin::null;
    winget.no_window = true;
    std::string launch_line;
    // Success here means that winget was started, not that it finished: the program is detached
    // and its exit code is not read.
    if (auto started = core::start_detached_program(winget)) {
        launch_line = "winget install --id Ollama.Ollama -e";
    } else {
        platform::ProcessCommand page;
        page.program = "rundll32";
        page.args = {"url.dll,FileProtocolHandler", std::string(core::kOllamaDownloadPage)};
        // The address must be on the allowed list before the browser is started; a refusal is
        // handled like a failed start.
        auto opened = core::is_external_url_allowed(core::kOllamaDownloadPage)
                          ? core::start_detached_program(page)
                          : std::expected<void, std::string>(std::unexpect, "URL externe refusee.");
        if (!opened) {
            // Names both causes, since winget failed first and the page after it.
            const std::string message =
                "Impossible de lancer l'installation automatique Ollama: winget indisponible (" + started.error() +
                "); ouverture page Ollama impossible (" + "Impossible d'ouvrir Ollama: " + opened.error() + ")";
            emit_install_progress(app.events(), model, "erreur", message, true, false);
            return finish(false, "", message);
        }
        launch_line = "winget indisponible - page officielle Ollama ouverte";
    }
    emit_install_progress(app.events(), model, "cmd", launch_line, false, false);
    emit_install_progress(app.events(), model, "info",
                          "Installeur Ollama lancé. Termine l'installation dans la fenêtre Windows, puis relance le "
                          "scan.",
                          true, true);
    // True stands for an installer launched or a page opened. Whether Ollama is present shows at
    // the next scan, as the message tells the person.
    return finish(true, "Installeur Ollama lancé.", std::nullopt);
}

}  // namespace korvanta::model_runtime
