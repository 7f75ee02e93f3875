/*
 * Checks that faults from files, HTTP exchanges and listening sockets become French sentences that
 * name what they concern. Each test compares chosen errors with their exact wording, and
 * expect_french_text is run on the results as a second check. File and listen errors without
 * wording of their own fall back to a sentence that carries the number, so a new errno still gives
 * readable text.
 */
#include "core/fault_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "support/french_text.hpp"

namespace korvanta::core {
namespace {

using test::expect_french_text;

TEST(FaultText, EveryErrorNumberGivesAFrenchReasonNamingTheFile) {
    struct Case {
        int error;
        std::string reason;  // after the name
    };
    // EACCES and EPERM share one sentence, as the remedy is the same for the reader. ECONNREFUSED
    // stands for numbers that have no sentence of their own: the number appears in the text so
    // that the cause can still be traced.
    const Case cases[] = {
        {ENOENT, "est introuvable"},
        {EACCES, "n'est pas accessible : permission refusée"},
        {EPERM, "n'est pas accessible : permission refusée"},
        {ENOSPC, "ne peut pas être écrit : plus de place sur le disque"},
        {EISDIR, "est un dossier"},
        {ENOTDIR, "est hors d'atteinte : un élément de son chemin n'est pas un dossier"},
        {ELOOP, "est un lien"},
        {EEXIST, "existe déjà"},
        {ENAMETOOLONG, "porte un nom trop long"},
        {EPIPE, "n'est plus lu : l'autre bout est fermé"},
        {EXDEV, "ne peut pas changer de disque"},
        {ECONNREFUSED, "est refusé par le système (erreur " + std::to_string(ECONNREFUSED) + ")"},
    };
    for (const Case& c : cases) {
        // A full path goes in, but only the last component is quoted in the sentence; the folders
        // stay out of it.
        const std::string text = file_fault_text("/données/vault/relevé.json", c.error);
        EXPECT_EQ(text, "« relevé.json » " + c.reason) << c.error;
        expect_french_text(text, std::to_string(c.error));
        // The generic category carries errno values, so the error_code overload must give exactly
        // the same text as the plain number.
        EXPECT_EQ(file_fault_text("/données/vault/relevé.json", std::error_code(c.error, std::generic_category())),
                  text);
        // The subject is used as given, without quotes or shortening; the reason after it is the
        // same as for files.
        EXPECT_EQ(fault_text("le dossier de données", c.error), "le dossier de données " + c.reason);
    }
    // Whatever the number, never the system's own sentence.
    for (int error = 1; error < 134; ++error) {
        const std::string text = file_fault_text("/tmp/a.json", error);
        EXPECT_TRUE(text.starts_with("« a.json » ")) << text;
        // strerror may reuse its buffer on the next call, so its text is searched for at once and
        // not kept.
        EXPECT_EQ(text.find(std::strerror(error)), std::string::npos) << error << ": " << text;
        expect_french_text(text, std::to_string(error));
    }
}

TEST(FaultText, StoredFileRefusalsNameTheFile) {
    // filename() is empty for a path that ends in a separator, so the name has to be taken from
    // the component before it.
    const std::filesystem::path path = "/données/registre/";  // a trailing separator: the folder's name
    EXPECT_EQ(quoted_file_name(path), "« registre »");
    const std::string texts[] = {
        folder_not_plain_text(path),
        file_too_large_text(path, 4096),
        file_not_regular_text(path),
        file_not_utf8_text(path),
    };
    for (const std::string& text : texts) {
        EXPECT_TRUE(text.starts_with("« registre » ")) << text;
        expect_french_text(text, text);
    }
    EXPECT_EQ(file_too_large_text(path, 4096), "« registre » dépasse 4096 octets");
    // The reason is joined after a space and closed with a full stop. One that starts with a
    // quoted name keeps its start.
    EXPECT_EQ(with_reason("Lecture du registre Parlavel impossible.", file_fault_text("registry-v1.json", EISDIR)),
              "Lecture du registre Parlavel impossible. « registry-v1.json » est un dossier.");
    // A reason that starts with a small letter gets a capital, because it becomes a sentence of
    // its own.
    EXPECT_EQ(with_reason("Refus.", "n'est pas vide"), "Refus. N'est pas vide.");
}

TEST(FaultText, EveryHttpFaultHasItsOwnFrenchSentenceNamingTheHost) {
    // invalid_address is left out because its sentence names no host, which the loop requires; it
    // is checked on its own below.
    const HttpFault faults[] = {
        HttpFault::name_not_found, HttpFault::refused,   HttpFault::timed_out, HttpFault::tls,
        HttpFault::interrupted,    HttpFault::too_large, HttpFault::stopped,   HttpFault::other,
    };
    // A name, an IPv4 address and an IPv6 address, whose brackets must survive inside the quotes.
    for (std::string_view host : {"korvanta.example", "127.0.0.1", "[::1]"}) {
        // Started afresh for each host. insert() reports false when the sentence is already there,
        // so two faults that read alike fail the test.
        std::set<std::string> seen;
        for (HttpFault fault : faults) {
            const std::string text = http_fault_text(host, fault);
            const std::string where = std::string(host) + " " + std::to_string(static_cast<int>(fault));
            EXPECT_NE(text.find("« " + std::string(host) + " »"), std::string::npos) << where << ": " << text;
            expect_french_text(text, where);
            EXPECT_TRUE(seen.insert(text).second) << where << ": " << text;
        }
    }
    // No host: the server, unnamed; an address that is not one names none.
    EXPECT_EQ(http_fault_text("", HttpFault::timed_out), "l'échange avec le serveur dépasse le délai");
    EXPECT_EQ(http_fault_text("", HttpFault::invalid_address), "l'adresse n'est pas une adresse http ou https valide");
    EXPECT_EQ(http_fault_text("korvanta.example", HttpFault::name_not_found),
              "« korvanta.example » est introuvable : son nom ne donne aucune adresse");
    expect_french_text(std::string(kHttpClientUnavailable), "client");
}

// A listen refused says why in French, after the address it was for.
TEST(FaultText, AListenRefusedSaysItsReason) {
    // Listening has wording of its own: EACCES here speaks of the port, while the file sentence
    // for the same number speaks of permission. EPROTO has no entry and falls back to the text
    // with its number.
    const struct {
        int error;
        std::string reason;
    } cases[] = {
        {EADDRINUSE, "le port est déjà utilisé par un autre programme"},
        {EACCES, "le système n'autorise pas l'écoute sur ce port"},
        {EPERM, "le système n'autorise pas l'écoute sur ce port"},
        {EADDRNOTAVAIL, "cette adresse n'existe pas sur cette machine"},
        {EMFILE, "trop de fichiers ouverts"},
        {ENOBUFS, "mémoire insuffisante"},
        {EPROTO, "refusée par le système (erreur " + std::to_string(EPROTO) + ")"},
    };
    for (const auto& c : cases) {
        // The address is passed as ready-made text and appears unquoted, port included.
        const std::string text = listen_fault_text("127.0.0.1:8080", c.error);
        EXPECT_EQ(text, "écoute impossible sur 127.0.0.1:8080 : " + c.reason);
        expect_french_text(text, std::to_string(c.error));
    }
}

}  // namespace
}  // namespace korvanta::core
