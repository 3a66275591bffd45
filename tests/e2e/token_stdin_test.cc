// --setup-token-file -: the token from standard input, so it is in neither argv nor the
// environment; the wizard, which needs standard input for its questions, refuses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

using e2e::against;
using e2e::run_cli;
using e2e::RunResult;
using e2e::Sim;

const std::string kToken = "piped-TOKEN-4411";

TEST(TokenFromStdin, FirstLineOfStandardInputIsTheToken) {
  Sim sim({"--require-token", kToken});
  const std::string input = kToken + "\nnot read as the token\n";
  const RunResult r = run_cli(against(sim.url(), {"--setup-token-file", "-", "clear-draft", "--yes"}),
                              {}, &input);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["headers"]["x-zefra-setup-token"], kToken);

  // Nothing on standard input: no token, which this device refuses.
  const std::string nothing;
  const RunResult none = run_cli(against(sim.url(), {"clear-draft", "--yes", "--setup-token-file", "-"}),
                                 {}, &nothing);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("local-api returned 401 Unauthorized: setup token required"),
            std::string::npos)
      << none.err;
}

TEST(TokenFromStdin, TheWizardRefusesIt) {
  Sim sim;
  const std::string input = kToken + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--setup-token-file", "-"}, {"wizard", "--setup-token-file", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run_cli(against(sim.url(), args), {}, &input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: the wizard cannot read the setup token from standard input "
              "(--setup-token-file -): it needs standard input for its questions; name a file or "
              "set ZEFRA_FERROX_SETUP_TOKEN\n");
    EXPECT_TRUE(sim.request_lines().empty());
  }
}

}  // namespace
