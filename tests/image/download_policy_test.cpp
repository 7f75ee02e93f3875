/*
 * Checks the rules that guard a model download, in the order a download meets them: which
 * addresses may be requested, how far redirects may lead, whether a resumed answer continues the
 * partial file, and what may sit at the partial file's path. The first three are plain calls on
 * tables of texts. The last works on a real temporary directory. Refusals are compared by code,
 * and by message where the user's wording matters.
 */
#include "image/download_policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/test_support.hpp"

namespace korvanta::image {
namespace {

TEST(ModelHostPolicy, AllowsOnlyHttpsToThePinnedAndStorageHosts) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://huggingface.co/a/b/resolve/r/f?download=true", true},
        {"https://HuggingFace.CO/a", true},
        {"HTTPS://huggingface.co/a", true},
        {"https://huggingface.co:8443/a", true},
        {"https://cdn.huggingface.co/a", true},
        {"https://a.b.huggingface.co/a", true},
        {"http://huggingface.co/a", false},
        {"ftp://huggingface.co/a", false},
        {"https://user@huggingface.co/a", false},
        {"https://user:pw@huggingface.co/a", false},
        {"https://:pw@huggingface.co/a", false},
        {"https://@huggingface.co/a", true},  // an empty user name and no password
        {"https://huggingface.co@evil.example/a", false},
        {"https://evil.example/huggingface.co", false},
        {"https://evilhuggingface.co/a", false},
        {"https://huggingface.co.evil.example/a", false},
        {"https://huggingface.co./a", false},
        {"https://hf.co/a", false},
        {"https://cdn-lfs.hf.co/a", true},
        {"https://cas-bridge.xethub.hf.co/a", true},
        {"https://xhf.co/a", false},
        {"https://cdn-lfs.huggingface.co/a", true},
        {"https://127.0.0.1/a", false},
        {"https://[::1]/a", false},
        {"https://hügging.co/a", false},
        {"https://huggingfacé.co/a", false},
        {"https://xn--tda.hf.co/a", true},
        {"https://ü.hf.co/a", false},
        {"https://huggingface\u3002co/a", false},
        {"https:///a", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_allowed_model_host(c.url), c.allowed) << c.url;
}

TEST(ModelHostPolicy, TheExactStorageHostAllowsNoSubdomainOfItsOwn) {
    // Three different rules in one set: the pinned host passes as written, the storage domain
    // needs a label in front of it, and the exact host admits neither a subdomain nor its parent.
    const ModelHosts hosts{.pinned_host = "models.example", .storage_domain = "store.example",
                           .exact_storage_host = "bucket.cloud.example"};
    EXPECT_TRUE(is_allowed_model_host("https://bucket.cloud.example/x", hosts));
    EXPECT_FALSE(is_allowed_model_host("https://eu.bucket.cloud.example/x", hosts));
    EXPECT_FALSE(is_allowed_model_host("https://cloud.example/x", hosts));
    EXPECT_FALSE(is_allowed_model_host("https://store.example/x", hosts));
    EXPECT_TRUE(is_allowed_model_host("https://a.store.example/x", hosts));
    EXPECT_TRUE(is_allowed_model_host("https://models.example/x", hosts));
}

TEST(ModelHostPolicy, RedirectsStopAfterFourAddressesOrOutsideTheHosts) {
    std::vector<std::string> requested{"https://huggingface.co/f"};
    // The list starts with the first address, so redirects are accepted while it holds 1, 2, 3 and
    // 4 entries. With 5 entries the next one is refused, even to an allowed host.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(allow_model_redirect("https://cdn-lfs.hf.co/f", requested)) << i;
        requested.push_back("https://cdn-lfs.hf.co/f");
    }
    EXPECT_FALSE(allow_model_redirect("https://cdn-lfs.hf.co/f", requested));
    EXPECT_FALSE(allow_model_redirect("https://evil.example/f", {"https://huggingface.co/f"}));
    EXPECT_FALSE(allow_model_redirect("http://cdn-lfs.hf.co/f", {"https://huggingface.co/f"}));
}

TEST(ResumeContentRange, IsReadExactly) {
    struct Case {
        std::optional<std::string> header;
        const char* code;  // "" : accepted
    };
    // The code tells how far reading got. No header, or one with a control or non-ASCII byte, is
    // missing; a wrong unit or no slash is invalid; a start other than 1000 or a total other than
    // 5000 is a mismatch. The end of the range is not compared, so 1000-1/5000 passes. The total
    // 18446744073709551616 is 2^64, one more than 64 bits hold.
    const Case cases[] = {
        {"bytes 1000-4999/5000", ""},
        {"bytes 1000-1/5000", ""},
        {"bytes 1000-/5000", ""},
        {"bytes 999-4999/5000", "content_range_mismatch"},
        {"bytes 1000-4999/5001", "content_range_mismatch"},
        {"bytes */5000", "content_range_mismatch"},
        {"bytes 1000-4999/*", "content_range_mismatch"},
        {"bytes 1000-4999/", "content_range_mismatch"},
        {"bytes 1000/5000", "content_range_mismatch"},
        {"bytes -4999/5000", "content_range_mismatch"},
        {"bytes +1000-4999/5000", "content_range_mismatch"},
        {"bytes 1000-4999/18446744073709551616", "content_range_mismatch"},
        {"bytes 1000-4999/5000 ", "content_range_mismatch"},
        {"Bytes 1000-4999/5000", "content_range_invalid"},
        {"bytes  1000-4999/5000", "content_range_mismatch"},
        {"bytes1000-4999/5000", "content_range_invalid"},
        {"bytes 1000-4999", "content_range_invalid"},
        {"bytes 1000-4999/5000\x01", "content_range_missing"},
        {"bytes 1000-4999/5000\xc3\xa9", "content_range_missing"},
        {"bytes\t1000-4999/5000", "content_range_invalid"},
        {std::nullopt, "content_range_missing"},
    };
    for (const Case& c : cases) {
        auto failure = check_resume_content_range(
            c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, 1000, 5000);
        const std::string label = c.header.value_or("(none)");
        if (*c.code == '\0') {
            EXPECT_FALSE(failure) << label;
        } else {
            ASSERT_TRUE(failure) << label;
            EXPECT_EQ(failure->code, c.code) << label;
            // A bad range must leave the partial file in place, so that it can still be resumed
            // later.
            EXPECT_FALSE(failure->remove_partial);
        }
    }
    // Offsets and totals past 4 GiB.
    EXPECT_FALSE(check_resume_content_range("bytes 5000000000-6938078333/6938078334", 5000000000ULL, 6938078334ULL));
    EXPECT_EQ(check_resume_content_range(std::nullopt, 0, 1)->message,
              "La source n'a pas confirmé la plage de reprise ; le partiel reste intact.");
}

TEST(PartialModelFile, IsInspectedWithoutFollowingLinks) {
    test::TempDir dir;
    const auto path = dir.file(".m.safetensors.korvanta.part");
    auto absent = inspect_partial_model_file(path);
    // The result has two layers: an error means the name is occupied by something else, while a
    // success without a size means nothing is there.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    { std::ofstream(path).flush(); }
    EXPECT_EQ(inspect_partial_model_file(path)->value(), 0u);
    // A sparse file past 4 GiB.
    ASSERT_EQ(::truncate(path.c_str(), 5'000'000'000LL), 0);
    EXPECT_EQ(inspect_partial_model_file(path)->value(), 5'000'000'000ULL);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    auto conflict = inspect_partial_model_file(path);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, "partial_conflict");
    std::filesystem::remove(path);
    // The link's target does not exist. Following it would report an absent file, so the conflict
    // shows that the link itself was examined.
    std::filesystem::create_symlink(dir.file("elsewhere"), path);
    conflict = inspect_partial_model_file(path);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().code, "partial_conflict");
    EXPECT_EQ(conflict.error().message, "Le nom temporaire réservé est occupé par un élément non fiable.");
    // A missing parent directory counts as an absent file, not as a failure.
    EXPECT_EQ(inspect_partial_model_file(dir.file("missing") / "x").value(), std::nullopt);
}

}  // namespace
}  // namespace korvanta::image
