// The simulator spells the kinds itself, on purpose; they must be the client's spellings.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "model/records.h"
#include "validation.h"

namespace sim {
namespace {

std::vector<std::string_view> listed(std::span<const std::string_view> kinds) {
  return {kinds.begin(), kinds.end()};
}

TEST(Vocabulary, KindsAreTheClientsKinds) {
  EXPECT_EQ(listed(gateway_kinds()), zefra::gateway_kind_names());
  EXPECT_EQ(listed(llm_kinds()), zefra::llm_kind_names());
}

}  // namespace
}  // namespace sim
