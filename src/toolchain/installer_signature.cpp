#include "toolchain/installer_signature.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include "util/system_library.h"
#include "util/text.h"

namespace toolchain {
namespace {

// wintrust.dll and crypt32.dll are no KnownDLLs: they are taken from the system folder only.
struct TrustFunctions {
  decltype(&WinVerifyTrust) verify = util::SystemFunction<decltype(&WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
  decltype(&WTHelperProvDataFromStateData) provider_data = util::SystemFunction<decltype(&WTHelperProvDataFromStateData)>(
      L"wintrust.dll", "WTHelperProvDataFromStateData");
  decltype(&WTHelperGetProvSignerFromChain) signer = util::SystemFunction<decltype(&WTHelperGetProvSignerFromChain)>(
      L"wintrust.dll", "WTHelperGetProvSignerFromChain");
  decltype(&WTHelperGetProvCertFromChain) certificate = util::SystemFunction<decltype(&WTHelperGetProvCertFromChain)>(
      L"wintrust.dll", "WTHelperGetProvCertFromChain");
  decltype(&CertGetNameStringW) name =
      util::SystemFunction<decltype(&CertGetNameStringW)>(L"crypt32.dll", "CertGetNameStringW");

  bool Complete() const { return verify && provider_data && signer && certificate && name; }
};

std::string SignerName(const TrustFunctions& trust, HANDLE state) {
  CRYPT_PROVIDER_DATA* data = trust.provider_data(state);
  CRYPT_PROVIDER_SGNR* signer = data ? trust.signer(data, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* certificate = signer ? trust.certificate(signer, 0) : nullptr;
  if (!certificate || !certificate->pCert) return {};
  wchar_t name[256] = {};
  trust.name(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  return util::WideToUtf8(name);
}

}  // namespace

SignatureCheck CheckSignature(const std::filesystem::path& file) {
  static const TrustFunctions trust;
  SignatureCheck check;
  if (!trust.Complete()) return check;
  std::wstring path = file.wstring();
  WINTRUST_FILE_INFO file_info = {};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;  // whatever the system's policy asks for
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  check.status = trust.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (check.status == 0) check.signer = SignerName(trust, data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  trust.verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return check;
}

bool IsSignedByMicrosoft(const SignatureCheck& check) {
  return check.status == 0 && check.signer == "Microsoft Corporation";
}

}  // namespace toolchain
