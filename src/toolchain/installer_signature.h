#pragma once

#include <cstdint>
#include <string>

#include "toolchain/held_file.h"

namespace toolchain {

// What Windows says of a file's Authenticode signature.
struct SignatureCheck {
  int32_t status = -1;         // WinVerifyTrust's result: 0 when the signature is valid and trusted
  std::string signer;          // the signing certificate's name (its common name), UTF-8; empty when unknown
  bool microsoft_root = false; // the signer's chain ends at one of Microsoft's own roots
};

// Verifies the held file's Authenticode signature without any UI, revocation checks left to the
// system's policy, and reads the certificate that signed it and the root its chain ends at, all
// through the held handle.
SignatureCheck CheckSignature(const HeldFile& file);

// True only for a valid signature by a certificate named "Microsoft Corporation" whose chain ends at
// a Microsoft root: the name alone is whatever the issuing CA wrote.
bool IsSignedByMicrosoft(const SignatureCheck& check);

// Test programs name the root their signed stand-ins chain to (DER); a chain ending there then counts
// as ending at Microsoft's. Empty forgets it. KVRSetup.exe never calls this, and nothing from outside
// the process (environment, file, registry, argument) reaches it.
void AcceptTestRoot(const std::string& certificate);

}  // namespace toolchain
