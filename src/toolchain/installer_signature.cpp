/*
 * Checks a held file's Authenticode signature with functions taken from the system folder.
 * CheckSignature asks WinVerifyTrust for the verdict. Only on success does it read, from the same
 * verify state, the signer's display name and whether its chain ends at a Microsoft root. A root
 * set through AcceptTestRoot also counts as such a root. The verify state is closed on every path,
 * and IsSignedByMicrosoft demands status, name and root together.
 */
#include "toolchain/installer_signature.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <cstring>

#include "util/system_library.h"
#include "util/text.h"

namespace toolchain {
namespace {

// wintrust.dll and crypt32.dll are no KnownDLLs: they are taken from the system folder only.
struct TrustFunctions {
  // Each pointer stays null when its DLL or export cannot be found; Complete refuses the check
  // unless all six were found.
  decltype(&WinVerifyTrust) verify = util::SystemFunction<decltype(&WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
  decltype(&WTHelperProvDataFromStateData) provider_data = util::SystemFunction<decltype(&WTHelperProvDataFromStateData)>(
      L"wintrust.dll", "WTHelperProvDataFromStateData");
  decltype(&WTHelperGetProvSignerFromChain) signer = util::SystemFunction<decltype(&WTHelperGetProvSignerFromChain)>(
      L"wintrust.dll", "WTHelperGetProvSignerFromChain");
  decltype(&WTHelperGetProvCertFromChain) certificate = util::SystemFunction<decltype(&WTHelperGetProvCertFromChain)>(
      L"wintrust.dll", "WTHelperGetProvCertFromChain");
  decltype(&CertGetNameStringW) name =
      util::SystemFunction<decltype(&CertGetNameStringW)>(L"crypt32.dll", "CertGetNameStringW");
  decltype(&CertVerifyCertificateChainPolicy) policy = util::SystemFunction<decltype(&CertVerifyCertificateChainPolicy)>(
      L"crypt32.dll", "CertVerifyCertificateChainPolicy");

  bool Complete() const { return verify && provider_data && signer && certificate && name && policy; }
};

// The root lives in a function-local static; an empty string means no test root is accepted.
std::string& TestRoot() {
  static std::string root;
  return root;
}

bool IsTestRoot(PCCERT_CHAIN_CONTEXT chain) {
  const std::string& root = TestRoot();
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The first simple chain's last element is its root, compared byte for byte with the given DER.
  if (root.empty() || simple->cElement == 0) return false;
  const CERT_CONTEXT* last = simple->rgpElement[simple->cElement - 1]->pCertContext;
  return last->cbCertEncoded == root.size() && std::memcmp(last->pbCertEncoded, root.data(), root.size()) == 0;
}

// Microsoft signs its installers under "Microsoft Root Certificate Authority 2011", which the policy
// counts only when asked for application roots.
bool EndsAtMicrosoftRoot(const TrustFunctions& trust, PCCERT_CHAIN_CONTEXT chain) {
  // A null or empty chain never counts as ending at a root.
  if (!chain || chain->cChain == 0) return false;
  CERT_CHAIN_POLICY_PARA para = {};
  para.cbSize = sizeof(para);
  para.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof(status);
  // The policy call can succeed and still report an error in `status`, so both are required.
  if (trust.policy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status) && status.dwError == 0) return true;
  return IsTestRoot(chain);
}

void ReadSigner(const TrustFunctions& trust, HANDLE state, SignatureCheck& check) {
  CRYPT_PROVIDER_DATA* data = trust.provider_data(state);
  // Each step runs only when the one before it gave something; index 0 is the first signer, with
  // no countersigner.
  CRYPT_PROVIDER_SGNR* signer = data ? trust.signer(data, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* certificate = signer ? trust.certificate(signer, 0) : nullptr;
  if (!certificate || !certificate->pCert) return;
  // A zeroed buffer leaves `signer` empty when the name cannot be read.
  wchar_t name[256] = {};
  trust.name(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  check.signer = util::WideToUtf8(name);
  check.microsoft_root = EndsAtMicrosoftRoot(trust, signer->pChainContext);
}

}  // namespace

SignatureCheck CheckSignature(const HeldFile& file) {
  // The functions are looked up once, on the first call, and kept for the life of the process.
  static const TrustFunctions trust;
  SignatureCheck check;
  if (!trust.Complete() || !file.IsOpen()) return check;
  std::wstring path = file.path.wstring();
  WINTRUST_FILE_INFO file_info = {};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  // Passing the held handle makes Windows check the bytes that stay locked, not whatever the path
  // names later.
  file_info.hFile = file.handle;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;  // whatever the system's policy asks for
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window means no user interaction at all; any nonzero status is an
  // error code.
  check.status = trust.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (check.status == 0) ReadSigner(trust, data.hWVTStateData, check);
  // Closing frees the state data that ReadSigner's pointers lived in, so it must come after
  // ReadSigner and happen on failure too.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  trust.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return check;
}

bool IsSignedByMicrosoft(const SignatureCheck& check) {
  // An exact, case-sensitive match of the certificate's name.
  return check.status == 0 && check.signer == "Microsoft Corporation" && check.microsoft_root;
}

void AcceptTestRoot(const std::string& certificate) { TestRoot() = certificate; }

}  // namespace toolchain
