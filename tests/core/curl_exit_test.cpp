// The curl program's exit statuses read as French reasons (curl_exit_fault,
// curl_exit_text): the table alone, then the real curl of this machine
// through the WSL stand-in, in both forms of core::wsl_curl_arguments,
// against loopback peers that fail in each way.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/curl_transfer.hpp"
#include "core/process_runner.hpp"
#include "core/wsl.hpp"
#include "doubles/raw_peer.hpp"
#include "support/french_text.hpp"
#include "support/private_netns.hpp"

namespace {

using korvanta::core::curl_exit_fault;
using korvanta::core::curl_exit_text;
using korvanta::core::HttpFault;
using korvanta::core::WslCurlCall;
using korvanta::testing::CurlFaultPeer;
using korvanta::testing::CurlFaultScene;
using namespace std::chrono_literals;

// Each status the commands can meet, and some they cannot here (a proxy's
// name, a bad address, curl 8's size cap on a reply of unknown length,
// which exits 63 as the declared length does, statuses of newer curl).
TEST(CurlExitText, EachStatusInFrench) {
    struct Case {
        int status;
        HttpFault fault;
        std::string text;
        long http_status = 0;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, HttpFault::name_not_found,
         "« ollama.lan » est introuvable : son nom ne donne aucune adresse"},
        {CURLE_COULDNT_RESOLVE_PROXY, HttpFault::refused,
         "« ollama.lan » refuse la connexion ou reste hors d'atteinte"},
        {CURLE_COULDNT_CONNECT, HttpFault::refused, "« ollama.lan » refuse la connexion ou reste hors d'atteinte"},
        {CURLE_OPERATION_TIMEDOUT, HttpFault::timed_out, "l'échange avec « ollama.lan » dépasse le délai"},
        {CURLE_SSL_CONNECT_ERROR, HttpFault::tls,
         "la connexion sécurisée avec « ollama.lan » échoue : certificat ou négociation refusés"},
        {CURLE_PEER_FAILED_VERIFICATION, HttpFault::tls,
         "la connexion sécurisée avec « ollama.lan » échoue : certificat ou négociation refusés"},
        {CURLE_GOT_NOTHING, HttpFault::interrupted,
         "la connexion avec « ollama.lan » est coupée avant la fin de la réponse"},
        {CURLE_RECV_ERROR, HttpFault::interrupted,
         "la connexion avec « ollama.lan » est coupée avant la fin de la réponse"},
        {CURLE_PARTIAL_FILE, HttpFault::interrupted,
         "la connexion avec « ollama.lan » est coupée avant la fin de la réponse"},
        {CURLE_FILESIZE_EXCEEDED, HttpFault::too_large, "la réponse de « ollama.lan » dépasse la taille permise"},
        {CURLE_URL_MALFORMAT, HttpFault::invalid_address, "l'adresse n'est pas une adresse http ou https valide"},
        {CURLE_UNSUPPORTED_PROTOCOL, HttpFault::invalid_address,
         "l'adresse n'est pas une adresse http ou https valide"},
        {CURLE_WRITE_ERROR, HttpFault::stopped, "l'échange avec « ollama.lan » est arrêté avant sa fin"},
        {CURLE_HTTP_RETURNED_ERROR, HttpFault::other, "« ollama.lan » répond par une erreur HTTP"},
        {CURLE_HTTP_RETURNED_ERROR, HttpFault::other, "« ollama.lan » répond par une erreur HTTP 404", 404},
        // "000": no status came; 200 is none of --fail's.
        {CURLE_HTTP_RETURNED_ERROR, HttpFault::other, "« ollama.lan » répond par une erreur HTTP", 200},
        {CURLE_TOO_MANY_REDIRECTS, HttpFault::other, "« ollama.lan » renvoie trop de fois vers une autre adresse"},
        {CURLE_READ_ERROR, HttpFault::other, "l'échange avec « ollama.lan » échoue (code de sortie 26)"},
        {127, HttpFault::other, "le programme curl est introuvable ou ne peut pas être lancé"},
        {126, HttpFault::other, "le programme curl est introuvable ou ne peut pas être lancé"},
        {CURL_LAST, HttpFault::other,
         "l'échange avec « ollama.lan » échoue (code de sortie " + std::to_string(CURL_LAST) + ")"},
        {-1, HttpFault::other, "l'échange avec « ollama.lan » échoue (code de sortie -1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(curl_exit_fault(c.status), c.fault);
        EXPECT_EQ(curl_exit_text("ollama.lan", c.status, c.http_status), c.text);
    }
    EXPECT_EQ(curl_exit_text("", CURLE_COULDNT_CONNECT), "le serveur refuse la connexion ou reste hors d'atteinte");
    EXPECT_EQ(curl_exit_text("", 99999), "l'échange avec le serveur échoue (code de sortie 99999)");
    // Every status a curl of this libcurl can give, in French and never in
    // libcurl's words.
    for (int status = 1; status <= CURL_LAST + 30; ++status) {
        const std::string text = curl_exit_text("127.0.0.1", status);
        if (status < CURL_LAST) {
            const std::string libcurl = curl_easy_strerror(static_cast<CURLcode>(status));
            EXPECT_EQ(text.find(libcurl), std::string::npos) << status << ": " << text;
        }
        korvanta::test::expect_french_text(text, std::to_string(status));
        korvanta::test::expect_no_curl_text(text, std::to_string(status));
    }
}

// One curl call through the stand-in: its exit status and standard error.
korvanta::core::ProcessOutput run_curl(const WslCurlCall& call) {
    korvanta::platform::ProcessCommand command;
    command.program = std::string(KVH_BIN_DIR) + "/wsl.exe";
    command.args = korvanta::core::wsl_curl_arguments(call);
    command.stdin_mode = korvanta::platform::ProcessCommand::Stdin::null;
    auto output = korvanta::core::run_child_process(std::move(command), 60s, "curl");
    EXPECT_TRUE(output) << output.error().message;
    return output ? std::move(*output) : korvanta::core::ProcessOutput{};
}

// The real curl against each peer, in the body-only form and the form that
// writes the status: the status it exits with, read as its French reason.
TEST(CurlExitText, RealCurlAgainstLoopbackPeers) {
    constexpr std::uint64_t kCap = 4096;
    const std::vector<std::pair<int, std::string>> reasons = {
        {7, "« 127.0.0.1 » refuse la connexion ou reste hors d'atteinte"},
        {52, "la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse"},
        {56, "la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse"},
        {18, "la connexion avec « 127.0.0.1 » est coupée avant la fin de la réponse"},
        {28, "l'échange avec « 127.0.0.1 » dépasse le délai"},
        {35, "la connexion sécurisée avec « 127.0.0.1 » échoue : certificat ou négociation refusés"},
        {22, "« 127.0.0.1 » répond par une erreur HTTP"},
        {63, "la réponse de « 127.0.0.1 » dépasse la taille permise"},
    };
    for (const WslCurlCall::Form form : {WslCurlCall::Form::script, WslCurlCall::Form::status}) {
        for (const CurlFaultScene& scene : korvanta::testing::curl_fault_scenes()) {
            SCOPED_TRACE(std::string(scene.name) + (form == WslCurlCall::Form::script ? " (script)" : " (status)"));
            const CurlFaultPeer peer(scene, kCap);
            const std::string url = peer.base_url() + "/api/tags";
            const auto output =
                run_curl({.form = form, .url = url, .max_time = 2s, .max_bytes = kCap, .show_error = true});
            ASSERT_FALSE(output.timed_out);
            ASSERT_EQ(output.exit_code, scene.exit_status) << output.stderr_bytes;
            // curl said it in English; the reason does not.
            EXPECT_NE(output.stderr_bytes.find("curl: ("), std::string::npos) << output.stderr_bytes;
            long written = 0;
            if (form == WslCurlCall::Form::status && output.stdout_bytes.size() >= 3) {
                written = std::stol(output.stdout_bytes.substr(output.stdout_bytes.size() - 3));
            }
            const std::string text = curl_exit_text(korvanta::core::curl_url_host(url), output.exit_code, written);
            std::string expected;
            for (const auto& [status, reason] : reasons)
                if (status == scene.exit_status) expected = reason;
            if (scene.exit_status == 22 && form == WslCurlCall::Form::status) expected += " 404";
            EXPECT_EQ(text, expected);
            korvanta::test::expect_french_text(text, scene.name);
            korvanta::test::expect_no_curl_text(text, scene.name);
        }
    }
}

// A name that does not resolve, asked inside a private network namespace
// with only the loopback (no proxy: the call's own --noproxy).
TEST(CurlExitTextName, InPrivateNetworkNamespace) {
    if (!korvanta::test::in_private_netns()) return korvanta::test::rerun_in_private_netns();
    const std::string url = "http://kvh-absent.invalid:11434/api/tags";
    for (const WslCurlCall::Form form : {WslCurlCall::Form::script, WslCurlCall::Form::status}) {
        const auto output = run_curl({.form = form, .url = url, .max_time = 20s, .show_error = true});
        ASSERT_EQ(output.exit_code, CURLE_COULDNT_RESOLVE_HOST) << output.stderr_bytes;
        const std::string text = curl_exit_text(korvanta::core::curl_url_host(url), output.exit_code);
        EXPECT_EQ(text, "« kvh-absent.invalid » est introuvable : son nom ne donne aucune adresse");
        korvanta::test::expect_no_curl_text(text, "name");
    }
}

}  // namespace
