#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace toolchain {

// What Windows says of a file's Authenticode signature.
struct SignatureCheck {
  int32_t status = -1;  // WinVerifyTrust's result: 0 when the signature is valid and trusted
  std::string signer;   // the signing certificate's name (its common name), UTF-8; empty when unknown
};

// Verifies `file`'s Authenticode signature without any UI, revocation checks left to the system's
// policy, and reads the name of the certificate that signed it.
SignatureCheck CheckSignature(const std::filesystem::path& file);

// True only for a valid signature by a certificate named "Microsoft Corporation".
bool IsSignedByMicrosoft(const SignatureCheck& check);

}  // namespace toolchain
