#include "claim/claim_qr.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/drawn_qr.h"

namespace zefra {
namespace {

constexpr const char* kUrl = "https://cloud.example/claim?code=ABC-123&name=pi";

ClaimHandoff claim_with_url() {
  ClaimHandoff claim;
  claim.claim_code = "ABC-123";
  claim.claim_url = kUrl;
  return claim;
}

TerminalScreen screen(int columns, int rows) {
  return [=] { return std::optional<qr::ScreenSize>(qr::ScreenSize{columns, rows}); };
}

std::string block_of(const ClaimHandoff& claim) {
  std::ostringstream out;
  print_claim_human(out, claim);
  return out.str();
}

TEST(ClaimQr, DrawnOnlyWhenAskedWithoutJsonOnATerminalUnderABlockThatShowsTheUrl) {
  ClaimHandoff registered = claim_with_url();
  registered.already_registered = true;
  ClaimHandoff code_only = claim_with_url();
  code_only.claim_url.reset();
  const ClaimHandoff no_code;
  const TerminalScreen no_terminal;
  // A terminal seam that says standard output is no terminal after all.
  const TerminalScreen gone = [] { return std::optional<qr::ScreenSize>(); };
  struct Case {
    const char* name;
    bool asked;
    bool json;
    TerminalScreen terminal;
    ClaimHandoff claim;
    bool draws;
  };
  const Case cases[] = {
      {"--qr on a terminal, a URL shown", true, false, screen(80, 25), claim_with_url(), true},
      {"a terminal of any size: too small is said, not skipped", true, false, screen(10, 5),
       claim_with_url(), true},
      {"without --qr", false, false, screen(80, 25), claim_with_url(), false},
      {"--qr with --json", true, true, screen(80, 25), claim_with_url(), false},
      {"--qr, standard output a pipe", true, false, no_terminal, claim_with_url(), false},
      {"--qr, the terminal seam finds none", true, false, gone, claim_with_url(), false},
      {"--qr, a registered device: its block shows no URL", true, false, screen(80, 25), registered,
       false},
      {"--qr, a code without URL", true, false, screen(80, 25), code_only, false},
      {"--qr, no code yet", true, false, screen(80, 25), no_code, false},
      {"nothing asked, nothing to show", false, true, no_terminal, no_code, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ClaimQr qr{c.asked, c.json, c.terminal};
    EXPECT_EQ(draws_claim_qr(qr, c.claim), c.draws);

    std::ostringstream out, err;
    print_claim(out, err, c.claim, qr);
    const std::string block = block_of(c.claim);
    ASSERT_EQ(out.str().substr(0, block.size()), block) << "the block comes first, unchanged";
    if (!c.draws) {
      EXPECT_EQ(out.str(), block);
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_NE(out.str() + err.str(), block) << "drawn, or said why not";
    }
  }
}

TEST(ClaimQr, TheCodeFollowsTheBlockFittedToTheTerminalSize) {
  struct Case {
    const char* name;
    qr::ScreenSize size;
  };
  const Case cases[] = {
      {"the console", qr::kConsoleSize},
      {"a tall terminal: the standard quiet zone", {120, 60}},
      {"just the smallest drawing and the prompt", {31, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    print_claim(out, err, claim_with_url(),
                ClaimQr{true, false, screen(c.size.columns, c.size.rows)});
    EXPECT_EQ(out.str(), block_of(claim_with_url()) + testing::drawn_qr(kUrl, c.size));
    EXPECT_EQ(err.str(), "");
  }
}

TEST(ClaimQr, TheSizeIsAskedWhenTheCodeIsDrawn) {
  // A long wait may end in a window resized since the command began.
  qr::ScreenSize now{20, 10};
  const TerminalScreen resizable = [&now] { return std::optional<qr::ScreenSize>(now); };
  const ClaimQr qr{true, false, resizable};
  now = {100, 50};
  std::ostringstream out, err;
  print_claim(out, err, claim_with_url(), qr);
  EXPECT_EQ(out.str(), block_of(claim_with_url()) + testing::drawn_qr(kUrl, {100, 50}));
  EXPECT_EQ(err.str(), "");
}

TEST(ClaimQr, WhatDoesNotFitIsOneWarningAndTheBlockAlone) {
  // The URL above is a version 3 symbol, 29 modules: 31 columns with the smallest quiet zone,
  // 16 rows and the prompt's.
  struct Case {
    const char* name;
    std::string url;
    qr::ScreenSize size;
    std::string warning;
  };
  const Case cases[] = {
      {"one column short",
       kUrl,
       {30, 17},
       "warning: the terminal is too small for the QR code: it needs 31 columns and 17 rows, "
       "this one has 30 and 17\n"},
      {"one row short",
       kUrl,
       {31, 16},
       "warning: the terminal is too small for the QR code: it needs 31 columns and 17 rows, "
       "this one has 31 and 16\n"},
      {"longer than any code holds",
       "https://cloud.example/claim?code=A&name=" + std::string(3000, 'd'),
       {400, 400},
       "warning: the claim URL is too long for a QR code\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaimHandoff claim = claim_with_url();
    claim.claim_url = c.url;
    std::ostringstream out, err;
    print_claim(out, err, claim, ClaimQr{true, false, screen(c.size.columns, c.size.rows)});
    EXPECT_EQ(out.str(), block_of(claim));
    EXPECT_EQ(err.str(), c.warning);
  }
}

TEST(ClaimQr, TheCodeHoldsTheUrlAsBuiltNotAsTheTerminalShowsIt) {
  // A base URL from the service with a control character is shown escaped in the block; the
  // code carries the link itself and cannot drive the terminal whatever it holds.
  ClaimHandoff claim = claim_with_url();
  claim.claim_url = "https://cloud.example/\x1b[2Jclaim?code=ABC-123";
  std::ostringstream out, err;
  print_claim(out, err, claim, ClaimQr{true, false, screen(80, 25)});
  const std::string block = block_of(claim);
  EXPECT_NE(block.find("\\x1b[2J"), std::string::npos);
  EXPECT_EQ(out.str(), block + testing::drawn_qr(*claim.claim_url));
  EXPECT_EQ(out.str().substr(block.size()).find("\x1b[2J"), std::string::npos);
}

}  // namespace
}  // namespace zefra
