/*
 * Checks the fetch of a public release manifest and its signed receipt, from connection to
 * signature verdict. A test key signs the exact manifest bytes, and its trust anchor goes into the
 * fetch settings. The tests script the two replies in turn and compare the final message with the
 * ordered list of paths requested, which shows at what stage a fetch gave up. Time-outs, TLS
 * failures and unresolved names follow, the last of these in a second run inside a private network
 * namespace.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/release_metadata.hpp"
#include "account_env.hpp"
#include "model_runtime/loopback_peer.hpp"
#include "support/expect_answer.hpp"
#include "support/french_text.hpp"
#include "support/private_netns.hpp"
#include "support/release_key.hpp"

namespace korvanta::account {
namespace {

using nlohmann::json;
using Reply = testing::FakeMakerService::Reply;
using Seen = testing::FakeMakerService::Seen;

// The constants are copied into strings because the scripting calls and the path lists below work
// with std::string. The receipt sits beside the manifest under the same path plus ".sig".
const std::string kReleaseManifestPathText(kReleaseManifestPath);
const std::string kReleaseReceiptPathText = kReleaseManifestPathText + ".sig";
// The served text says its authorization is not valid. A true value after the fetch can therefore
// only come from the verification, not from the file's own claim.
const std::string kServedManifest =
    R"({"ok":true,"product":"Korvanta Vovaz Helmora","version":"0.2.1","channel":"beta","release_authorization":{"valid":false}})";

// The receipt is made for these exact bytes, so a manifest that differs by a single space needs
// another receipt.
std::string signed_receipt_for(std::string_view manifest) { return test::release_key().receipt(manifest).dump(); }

// Combines the service's address, certificate authority and name resolution with the test key's
// anchor. Tests that need a broken setup start from this one and change a single part, so that the
// failure has one cause.
ReleaseFetchSettings release_settings_for(const test_env::HttpsMaker& maker) {
    const ServiceEndpoints endpoints = maker.endpoints();
    const auto& key = test::release_key();
    return ReleaseFetchSettings{.base_url = endpoints.base_url,
                                .ca_file = endpoints.ca_file,
                                .resolve = endpoints.resolve,
                                .anchor = key.anchor(key.trust())};
}

// An empty optional means the header was not sent, which the credential checks below need to tell
// apart from an empty value.
std::optional<std::string> release_header_of(const Seen& seen, std::string_view name) {
    for (const auto& [key, value] : seen.headers)
        if (key == name) return value;
    return std::nullopt;
}

// Keeps the paths in the order they arrived, so one comparison covers which files were asked for,
// how often and in what sequence.
std::vector<std::string> release_paths_of(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const Seen& s : seen) out.push_back(s.path);
    return out;
}

TEST(ReleaseMetadata, SignedManifestIsFetchedThenItsReceiptAndVerified) {
    test_env::HttpsMaker maker;
    // Unlike the skipping fixtures, these tests fail when the service cannot start, so the
    // signature checks cannot silently go unrun.
    ASSERT_TRUE(maker.ok());
    maker.service().script(kReleaseManifestPathText, Reply{.body = kServedManifest});
    maker.service().script(kReleaseReceiptPathText, Reply{.body = signed_receipt_for(kServedManifest)});
    auto out = fetch_release_metadata(release_settings_for(maker));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ((*out)["version"], "0.2.1");
    // The served false has been replaced by the verdict of the check.
    EXPECT_EQ((*out)["release_authorization"]["valid"], true);
    // The digest is taken over the bytes as served, not over a parsed and rewritten form, which
    // could differ in spacing or key order.
    EXPECT_EQ((*out)["release_authorization"]["manifest_sha256"], core::sha256_hex(kServedManifest));
    EXPECT_EQ((*out)["release_authorization"]["source"], "korvanta_https_signed_manifest");

    const auto seen = maker.service().requests();
    ASSERT_EQ(release_paths_of(seen), (std::vector<std::string>{kReleaseManifestPathText, kReleaseReceiptPathText}));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.method, "GET");
        EXPECT_EQ(release_header_of(s, "Accept"), "application/json");
        // A stale copy from a cache could pair an old manifest with a new receipt, and the two
        // would no longer match.
        EXPECT_EQ(release_header_of(s, "Cache-Control"), "no-cache");
        // These files are public, so neither a token nor a session goes out with the requests.
        EXPECT_FALSE(release_header_of(s, "Authorization").has_value());
        EXPECT_FALSE(release_header_of(s, "Cookie").has_value());
    }
}

// Status, declared and undeclared sizes, unreadable and tampered replies:
// each case scripts the two files, names the outcome and the files asked for.
TEST(ReleaseMetadata, RepliesTable) {
    // Larger than the manifest cap. Since it is all spaces, its size is what the rows below are
    // about.
    const std::string big(3'000'000, ' ');
    const std::string html = "<html><body>Service indisponible</body></html>";
    std::string receipt_at_cap = signed_receipt_for(kServedManifest);
    // JSON allows white space after the value, so the padded receipt still parses and verifies
    // while its length is exactly the cap. The signed receipt has to be shorter than the cap, or
    // this unsigned subtraction would wrap around.
    receipt_at_cap.append(kReleaseReceiptMaxBytes - receipt_at_cap.size(), ' ');
    // One byte more than allowed, the smallest size that must be refused.
    const std::string receipt_past_cap(kReleaseReceiptMaxBytes + 1, ' ');
    // Both version texts are five characters long, so the manifest keeps its length and stays
    // valid JSON; only the signature check can notice the change.
    const std::string tampered = std::string(kServedManifest).replace(kServedManifest.find("0.2.1"), 5, "9.9.9");
    const std::vector<std::string> both = {kReleaseManifestPathText, kReleaseReceiptPathText};
    // Rows with this list end at the manifest: the receipt must not even be requested.
    const std::vector<std::string> manifest_only = {kReleaseManifestPathText};
    struct Case {
        const char* name;
        Reply manifest;
        std::optional<Reply> receipt;  // none: the signed receipt of the manifest
        std::string error;             // empty: verified
        std::vector<std::string> asked;
    };
    // A declared oversize is refused from the length alone, so the receipt is not asked for.
    // Without a length the same 3,000,000 bytes are caught by the verification, after both
    // requests and with another message. A manifest of spaces exactly at its cap passes size and
    // signature and fails only as JSON. Redirects count as plain failures, even within the same
    // origin.
    const std::vector<Case> cases = {
        {"manifest redirected", Reply{.status = 301, .body = "", .location = "https://other.example/release.json"},
         std::nullopt, "Manifeste public Korvanta indisponible (301 Moved Permanently).", manifest_only},
        {"manifest redirected on the same origin",
         Reply{.status = 302, .body = "", .location = "/api/desktop/manifest"}, std::nullopt,
         "Manifeste public Korvanta indisponible (302 Found).", manifest_only},
        {"manifest missing", Reply{.status = 404, .body = "{}"}, std::nullopt,
         "Manifeste public Korvanta indisponible (404 Not Found).", manifest_only},
        {"manifest odd status", Reply{.status = 599, .body = "{}"}, std::nullopt,
         "Manifeste public Korvanta indisponible (599 <unknown status code>).", manifest_only},
        {"manifest HTML 503", Reply{.status = 503, .body = html, .content_type = "text/html"}, std::nullopt,
         "Manifeste public Korvanta indisponible (503 Service Unavailable).", manifest_only},
        {"manifest declares 3,000,000 bytes", Reply{.body = big}, std::nullopt,
         "Manifeste public Korvanta trop volumineux.", manifest_only},
        {"manifest of 3,000,000 bytes undeclared", Reply{.body = big, .chunked = true}, std::nullopt,
         "Manifeste de release vide ou trop volumineux.", both},
        {"manifest at its cap undeclared", Reply{.body = std::string(kReleaseManifestMaxBytes, ' '), .chunked = true},
         Reply{.body = signed_receipt_for(std::string(kReleaseManifestMaxBytes, ' '))},
         "Manifeste public autorise mais JSON invalide.", both},
        {"manifest empty", Reply{.body = ""}, std::nullopt, "Manifeste de release vide ou trop volumineux.", both},
        {"manifest HTML, signed", Reply{.body = html, .content_type = "text/html"},
         Reply{.body = signed_receipt_for(html)}, "Manifeste public autorise mais JSON invalide.", both},
        {"manifest changed after signing", Reply{.body = tampered}, Reply{.body = signed_receipt_for(kServedManifest)},
         "Le manifeste public a change apres son autorisation.", both},
        {"receipt missing", Reply{.body = kServedManifest}, Reply{.status = 404, .body = "{}"},
         "Recu de publication Korvanta indisponible (404 Not Found).", both},
        {"receipt redirected", Reply{.body = kServedManifest},
         Reply{.status = 307, .body = "", .location = "https://other.example/release.json.sig"},
         "Recu de publication Korvanta indisponible (307 Temporary Redirect).", both},
        {"receipt declares one byte past its cap", Reply{.body = kServedManifest}, Reply{.body = receipt_past_cap},
         "Recu de publication Korvanta trop volumineux.", both},
        {"receipt one byte past its cap undeclared", Reply{.body = kServedManifest},
         Reply{.body = receipt_past_cap, .chunked = true}, "Recu de publication absent ou trop volumineux.", both},
        {"receipt declares exactly its cap", Reply{.body = kServedManifest}, Reply{.body = receipt_at_cap}, "", both},
        {"receipt empty", Reply{.body = kServedManifest}, Reply{.body = ""},
         "Recu de publication absent ou trop volumineux.", both},
        {"receipt HTML", Reply{.body = kServedManifest}, Reply{.body = html, .content_type = "text/html"},
         "Recu de publication Korvanta illisible.", both},
        {"receipt chunked", Reply{.body = kServedManifest, .chunked = true},
         Reply{.body = signed_receipt_for(kServedManifest), .chunked = true}, "", both},
    };
    test_env::HttpsMaker maker;
    ASSERT_TRUE(maker.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One service runs through the whole table; the list has to start empty for the path
        // comparison at the end of the row.
        maker.service().clear_requests();
        maker.service().script(kReleaseManifestPathText, c.manifest);
        // Scripted only when asked for: a receipt left in the queue would
        // answer the next case.
        if (c.asked.size() == 2)
            maker.service().script(kReleaseReceiptPathText,
                                   c.receipt.value_or(Reply{.body = signed_receipt_for(kServedManifest)}));
        auto out = fetch_release_metadata(release_settings_for(maker));
        if (c.error.empty()) {
            ASSERT_TRUE(out.has_value()) << out.error();
            EXPECT_EQ((*out)["release_authorization"]["valid"], true);
        } else {
            ASSERT_FALSE(out.has_value());
            // The whole message is compared, because the same kind of fault reads differently
            // depending on the stage that found it.
            EXPECT_EQ(out.error(), c.error);
        }
        // Checked for successes and failures alike: a fetch that stops at the manifest shows one
        // path, one that goes further shows two in order.
        EXPECT_EQ(release_paths_of(maker.service().requests()), c.asked);
    }
}

// The time-out, shortened for the test but many times what a busy machine's
// handshake and headers take: a body that stalls after its headers is an
// interrupted read, a server that never answers is no answer at all. The
// cases run side by side, each waiting out its own time-out.
TEST(ReleaseMetadata, StallsEndAtTheTimeOut) {
    const auto drip = std::chrono::milliseconds{400};  // about a minute for the manifest
    // With pauses of 400 ms, about seven fit into these 3 seconds, far fewer than either body
    // needs, so the limit falls in the middle of the read.
    const auto timeout = std::chrono::milliseconds{3'000};
    // Separate services keep the parallel runs from taking each other's replies. The third scripts
    // nothing and only lends its settings to the silent case.
    test_env::HttpsMaker manifest_drips, receipt_drips, unused;
    for (const auto* maker : {&manifest_drips, &receipt_drips, &unused}) ASSERT_TRUE(maker->ok());
    manifest_drips.service().script(kReleaseManifestPathText, Reply{.body = kServedManifest, .drip = drip});
    // The manifest arrives at full speed here, so the stall can only hit the receipt.
    receipt_drips.service().script(kReleaseManifestPathText, Reply{.body = kServedManifest});
    receipt_drips.service().script(kReleaseReceiptPathText,
                                   Reply{.body = signed_receipt_for(kServedManifest), .drip = drip});
    // Reads the TLS greeting and never answers it.
    testing::LoopbackPeer silent;
    ReleaseFetchSettings silent_settings = release_settings_for(unused);
    // The address keeps the service's host name, so the message can quote it, but takes the port
    // of the silent peer.
    silent_settings.base_url =
        std::string("https://") + testing::FakeMakerService::kHost + ":" + std::to_string(silent.port());
    // A resolve entry reads host, port, address. It has to name the same port as the address
    // above, or the name would be looked up for real.
    silent_settings.resolve = {std::string(testing::FakeMakerService::kHost) + ":" + std::to_string(silent.port()) +
                               ":127.0.0.1"};
    struct Case {
        const char* name;
        ReleaseFetchSettings settings;
        std::string error;
    };
    std::vector<Case> cases = {
        {"manifest drips", release_settings_for(manifest_drips), "Lecture du manifeste public Korvanta interrompue."},
        {"receipt drips", release_settings_for(receipt_drips), "Lecture du recu de publication Korvanta interrompue."},
        {"no answer", silent_settings,
         "Impossible de charger le manifeste public Korvanta. L'échange avec « korvanta.example » dépasse le délai."},
    };
    // Sized before the threads start: each one writes its own element and the vector does not
    // grow, so no lock is needed.
    std::vector<std::expected<json, std::string>> outs(cases.size());
    const auto begin = std::chrono::steady_clock::now();
    {
        // A jthread joins when destroyed, so the end of this block waits for the runs. The elapsed
        // time and the results are read after it, once nothing writes to them any more.
        std::vector<std::jthread> runs;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Set before the thread that reads it is started, so there is no race on the settings.
            cases[i].settings.total_timeout = timeout;
            // The index is copied because the loop changes it while the threads run. The rest is
            // captured by reference and outlives them, thanks to the enclosing block.
            runs.emplace_back([&, i] { outs[i] = fetch_release_metadata(cases[i].settings); });
        }
    }
    // Side by side the waits overlap and take about 3 seconds together; 30 leaves room for a slow
    // machine and still catches a time-out that is ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds{30});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_FALSE(outs[i].has_value());
        EXPECT_EQ(outs[i].error(), cases[i].error);
    }
    // The interrupted manifest ends the fetch before the receipt is requested, while the other
    // service saw both paths. This proves each stall happened in the file its message names.
    EXPECT_EQ(release_paths_of(manifest_drips.service().requests()),
              std::vector<std::string>{kReleaseManifestPathText});
    EXPECT_EQ(release_paths_of(receipt_drips.service().requests()),
              (std::vector<std::string>{kReleaseManifestPathText, kReleaseReceiptPathText}));
}

// Each origin the manifest cannot come from says why, in core's words. A
// name under .invalid resolves nowhere: its row runs again inside a private
// network namespace with only the loopback, so the question leaves no machine.
TEST(ReleaseMetadata, UnreachablePlainAndUnconfiguredOrigins) {
    // Messages start with one of two phrases: this one when a connection was tried and failed, the
    // next when the address itself is refused.
    const std::string not_loaded = "Impossible de charger le manifeste public Korvanta. ";
    const std::string not_https =
        "Impossible de preparer la verification de release. Adresse refusée (HTTPS seulement).";
    // One origin whose certificate another test authority signed, and one
    // that answers the TLS greeting in plain HTTP.
    test_env::HttpsMaker untrusted, other_authority;
    ASSERT_TRUE(untrusted.ok() && other_authority.ok());
    ReleaseFetchSettings untrusted_settings = release_settings_for(untrusted);
    // Connects to the first service while trusting the authority of the second. Address, name and
    // port are right, so the certificate is the one thing left to fail.
    untrusted_settings.ca_file = other_authority.endpoints().ca_file;
    testing::FakeMakerService plain_server;
    // A port above zero shows that the plain server is listening; without it the rows that use it
    // would fail for another reason.
    ASSERT_GT(plain_server.port(), 0);
    // The certificate authority and anchor stay as they were; only the address and its resolution
    // are pointed at the plain server below.
    ReleaseFetchSettings plain_answer = release_settings_for(untrusted);
    plain_answer.base_url =
        std::string("https://") + testing::FakeMakerService::kHost + ":" + std::to_string(plain_server.port());
    plain_answer.resolve = {plain_server.resolve_entry()};
    // The same server asked in plain HTTP, by the service's name: refused
    // before it is reached.
    ReleaseFetchSettings plain_service = plain_answer;
    // The port and resolution stay the same as in the case above and the scheme alone changes, so
    // the refusal must come from the scheme.
    plain_service.base_url =
        std::string("http://") + testing::FakeMakerService::kHost + ":" + std::to_string(plain_server.port());
    struct Case {
        const char* name;
        ReleaseFetchSettings settings;
        std::string error;
        // Defaults to false, so the rows that work without a name lookup need not mention it.
        bool asks_the_resolver = false;
    };
    // The two certificate rows share one message: a wrong authority and a server that speaks no
    // TLS both fail during the negotiation. The last row sets its own limit of 20 seconds, so a
    // slow resolver cannot hold the test for long.
    const std::vector<Case> cases = {
        {"refused port", ReleaseFetchSettings{.base_url = "https://127.0.0.1:1"},
         not_loaded + "« 127.0.0.1 » refuse la connexion ou reste hors d'atteinte."},
        {"plain address", ReleaseFetchSettings{.base_url = "http://127.0.0.1:1"}, not_https},
        {"plain-HTTP maker service", plain_service, not_https},
        {"certificate of another authority", untrusted_settings,
         not_loaded + "La connexion sécurisée avec « korvanta.example » échoue : certificat ou négociation refusés."},
        {"plain HTTP to the TLS greeting", plain_answer,
         not_loaded + "La connexion sécurisée avec « korvanta.example » échoue : certificat ou négociation refusés."},
        {"name not found",
         ReleaseFetchSettings{.base_url = "https://kvh-absent.invalid", .total_timeout = std::chrono::seconds{20}},
         not_loaded + "« kvh-absent.invalid » est introuvable : son nom ne donne aucune adresse.", true},
    };
    for (const Case& c : cases) {
        // The test passes through this loop twice. In the ordinary run the namespace check is
        // false, so the rows marked false run and the name row is skipped; inside the namespace it
        // is the other way round.
        if (c.asks_the_resolver != test::in_private_netns()) continue;
        SCOPED_TRACE(c.name);
        const std::string refusal = test::refusal_of(fetch_release_metadata(c.settings));
        EXPECT_EQ(refusal, c.error);
        // The text reaches French-speaking users, so an English phrase from the system or a
        // library must not leak into it.
        test::expect_no_english_system_text(refusal, c.name);
    }
    // A failed negotiation ends before any HTTP is exchanged, and an http address is refused
    // before connecting, so neither server may have recorded a request.
    EXPECT_TRUE(untrusted.service().requests().empty());
    EXPECT_TRUE(plain_server.requests().empty());
    // The second run ends here. Going on would repeat the anchor check without need and reach the
    // call that starts this run again.
    if (test::in_private_netns()) return;

    // Without an anchor of its own the build's compiled-in one decides; this
    // build has no release key, so a signed manifest is still not accepted.
    test_env::HttpsMaker maker;
    ASSERT_TRUE(maker.ok());
    // Manifest and receipt are the same pair that verifies in the first test, so the absent anchor
    // alone explains the refusal.
    maker.service().script(kReleaseManifestPathText, Reply{.body = kServedManifest});
    maker.service().script(kReleaseReceiptPathText, Reply{.body = signed_receipt_for(kServedManifest)});
    ReleaseFetchSettings settings = release_settings_for(maker);
    // An empty anchor is not the same as no check: the fetch falls back to the key of the build
    // and refuses when there is none.
    settings.anchor.reset();
    EXPECT_EQ(test::refusal_of(fetch_release_metadata(settings)), kReleaseKeyNotConfigured);

    // No proxy of the environment answers for the name in there.
    test::rerun_in_private_netns({{"https_proxy", std::nullopt},
                                  {"HTTPS_PROXY", std::nullopt},
                                  {"all_proxy", std::nullopt},
                                  {"ALL_PROXY", std::nullopt}});
}

}  // namespace
}  // namespace korvanta::account
