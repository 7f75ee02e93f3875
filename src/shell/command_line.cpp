#include "shell/command_line.hpp"

#include <cerrno>

#include "core/app_paths.hpp"
#include "core/fault_text.hpp"

namespace korvanta::shell {

namespace {

bool is_set(const char* value) { return value != nullptr && *value != '\0'; }

std::string help_text() {
    const std::string name(kProgramName);
    return "Utilisation : " + name + " [-h | --help | --version]\n\n" + "Ouvre la fenêtre de " +
           std::string(core::kProductName) +
           ". Quand elle est déjà ouverte dans\n"
           "cette session, elle revient au premier plan et la seconde ouverture se termine.\n\n"
           "Options :\n"
           "  -h, --help     affiche cette aide et se termine\n"
           "      --version  affiche la version et se termine\n";
}

std::string version_text(const core::AppBuildInfo& build) {
    std::string details = "canal " + build.channel + " · build " + build.build_id;
    if (!build.target_os.empty()) details += " · " + build.target_os + "/" + build.target_arch;
    if (!build.source_commit.empty()) details += " · commit " + build.source_commit;
    return std::string(core::kProductName) + " " + build.app_version + "\n" + details + "\n";
}

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(std::span<const std::string_view> args,
                                                     const core::AppBuildInfo& build) {
    if (args.empty()) return std::nullopt;
    bool help = false;
    for (std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg != "--version") {
            const std::string what = arg.starts_with('-') ? "option inconnue" : "argument inattendu";
            return CommandLineAnswer{.status = 2,
                                     .err = std::string(kProgramName) + " : " + what + " « " + std::string(arg) +
                                            " ». Essayez « " + std::string(kProgramName) + " --help ».\n"};
        }
    }
    return CommandLineAnswer{.status = 0,
                             .out = help ? help_text() : version_text(build),
                             .out_subject = help ? "le texte de l'aide" : "le texte de la version"};
}

int deliver_answer(const CommandLineAnswer& answer, std::FILE* out, std::FILE* err) {
    // A buffered stream says what it could not write when it is flushed or
    // closed; the first reason is kept.
    int fault = 0;
    const auto failed = [&fault] {
        if (fault == 0) fault = errno != 0 ? errno : EIO;
    };
    errno = 0;
    if (std::fputs(answer.out.c_str(), out) < 0) failed();
    if (std::fflush(out) != 0 || std::ferror(out) != 0) failed();
    if (std::fclose(out) != 0) failed();
    std::fputs(answer.err.c_str(), err);
    if (fault == 0) return answer.status;
    const std::string line = std::string(kProgramName) + " : " + core::fault_text(answer.out_subject, fault) + ".\n";
    std::fputs(line.c_str(), err);
    std::fflush(err);
    return kUnwrittenAnswerStatus;
}

std::optional<std::string> missing_display_text(const char* display, const char* wayland_display) {
    if (is_set(display) || is_set(wayland_display)) return std::nullopt;
    return std::string(kProgramName) +
           " : aucun affichage graphique, ni DISPLAY ni WAYLAND_DISPLAY n'est défini. Lancez l'application "
           "depuis une session de bureau.";
}

std::string unopened_display_text(const char* display, const char* wayland_display) {
    std::string named;
    if (is_set(wayland_display)) named = "WAYLAND_DISPLAY=" + std::string(wayland_display);
    if (is_set(display)) named += (named.empty() ? "" : ", ") + std::string("DISPLAY=") + display;
    return std::string(kProgramName) + " : l'affichage graphique (" + named +
           ") ne peut pas être ouvert : la fenêtre ne peut pas s'afficher.";
}

std::string unresponsive_instance_sentence(std::optional<unsigned> pid) {
    const std::string head =
        std::string(core::kProductName) + " est déjà ouvert dans cette session, mais il ne répond pas";
    if (!pid) {
        return head + ". Fermez sa fenêtre ou terminez son processus, puis relancez l'application.";
    }
    const std::string id = std::to_string(*pid);
    return head + " (processus " + id + "). Fermez sa fenêtre ou terminez-le avec « kill " + id + " » (« kill -9 " +
           id + " » s'il reste figé), puis relancez l'application.";
}

std::string unresponsive_instance_text(std::optional<unsigned> pid) {
    return std::string(kProgramName) + " : " + unresponsive_instance_sentence(pid);
}

}  // namespace korvanta::shell
