/*
 * Hashes the seed to 64 bits and spells the low end of that number in a fixed alphabet, so equal
 * seeds give equal results without stored state.
 */
#include "claim.h"

#include <cstdint>

namespace sim {
namespace {

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  // Unsigned, so bytes above 0x7F are not sign-extended into the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string claim_code_for(std::string_view seed) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::uint64_t hash = fnv1a(seed);
  std::string code = "ZF-";
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // Takes base-31 digits, lowest first.
    code += kAlphabet[hash % kAlphabet.size()];
    hash /= kAlphabet.size();
  }
  return code;
}

std::string device_id_for(std::string_view seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a(seed);
  std::string id = "dev-";
  for (int i = 0; i < 12; ++i) {
    id += kHex[hash & 0xF];
    hash >>= 4;
  }
  return id;
}

}  // namespace sim
