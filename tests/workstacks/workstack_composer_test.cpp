#include "workstacks/workstack_composer.hpp"

#include <gtest/gtest.h>

#include "support/expect_answer.hpp"
#include "support/trialworks_fixtures.hpp"

namespace korvanta::workstacks {
namespace {

namespace tw = test::trialworks;

// Each rule's variant answers its message; the accepted ones (the document
// as composed, a blocked one, an integrity block whose algorithm alone
// changed) answer nothing.
TEST(WorkstackDocument, EachRuleAnswersItsMessageInOrder) {
    for (const tw::Variant& variant : tw::workstack_variants()) {
        SCOPED_TRACE(variant.name);
        test::expect_answer(validate_workstack_document(variant.document), variant.message);
    }
}

// The first rule broken decides: an executable workstack without policy or
// digest is refused as executable, never as unsealed.
TEST(WorkstackDocument, EarlierRulesWinOverLaterOnes) {
    tw::json document = tw::workstack();
    document["execution_enabled"] = true;
    document.erase("policy");
    document.erase("integrity");
    EXPECT_EQ(validate_workstack_document(document).error(), msg::kExecutable);
    document["schema"] = nullptr;
    EXPECT_EQ(validate_workstack_document(document).error(), msg::kContract);
}

// The digest covers the document as held: a whole float somewhere in it is
// digested as written (8.0), so the same document with 8 does not match.
TEST(WorkstackDocument, NumbersAreDigestedAsHeld) {
    tw::json document = tw::workstack();
    document["objective"]["permission_boundaries"] = tw::json::array({8.0});
    document = tw::sealed(document);
    EXPECT_TRUE(validate_workstack_document(document).has_value());
    document["objective"]["permission_boundaries"][0] = 8;
    EXPECT_EQ(validate_workstack_document(document).error(), msg::kDigestMismatch);
}

}  // namespace
}  // namespace korvanta::workstacks
