/*
 * Keeps only the path of the machine id file and reads it anew on each call, so a file that
 * appears or changes later is noticed. The token call decodes the text to raw bytes before
 * hashing, cutting and marking; a failure at any step throws, and no partial token is returned.
 */
#include "platform/HardwareIdentification.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string>

namespace pellix::platform {
namespace {

// The agent's application id, fixed for all time: changing it changes every token.
constexpr std::array<std::uint8_t, 16> kApplicationId = {
    0x3a, 0x91, 0x5e, 0x0c, 0x7b, 0x24, 0x4d, 0x86, 0xa1, 0x6f, 0xd2, 0x39, 0x0e, 0xc8, 0x57, 0xb4};

std::array<std::uint8_t, 16> MachineId(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  // Extraction stops at whitespace, so the file's trailing newline does not count towards the 32
  // characters.
  if (!(in >> text) || text.size() != 32) {
    throw std::runtime_error("The machine id cannot be read.");
  }
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char* first = text.data() + 2 * i;
    const auto [end, error] = std::from_chars(first, first + 2, id[i], 16);
    // The end check catches a pair such as "3g", where from_chars succeeds on the first digit
    // alone.
    if (error != std::errc() || end != first + 2) {
      throw std::runtime_error("The machine id cannot be read.");
    }
  }
  return id;
}

}  // namespace

HardwareIdentification::HardwareIdentification(std::filesystem::path machineIdFile)
    : mMachineIdFile(std::move(machineIdFile)) {}

// Tests only that the file opens; malformed content shows up first in GetPackageSpecificToken,
// which throws.
bool HardwareIdentification::IsPresent() const {
  std::ifstream in(mMachineIdFile);
  return in.good();
}

std::vector<std::uint8_t> HardwareIdentification::GetPackageSpecificToken() const {
  const std::array<std::uint8_t, 16> machine = MachineId(mMachineIdFile);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()), kApplicationId.data(),
           kApplicationId.size(), digest, &length) == nullptr ||
      length < 16) {
    throw std::runtime_error("The hardware token cannot be computed.");
  }
  std::vector<std::uint8_t> token(digest, digest + 16);
  // The marks overwrite six bits of the digest: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
  // becomes 0xBF.
  token[6] = static_cast<std::uint8_t>((token[6] & 0x0F) | 0x40);
  token[8] = static_cast<std::uint8_t>((token[8] & 0x3F) | 0x80);
  return token;
}

}  // namespace pellix::platform
