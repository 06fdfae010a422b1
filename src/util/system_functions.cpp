// The functions of system DLLs that are not KnownDLLs, for this program and the Dear ImGui back-ends
// it links. Each keeps the name and signature of the SDK's declaration, so nothing imports the DLL at
// load time (where Windows would search the program's folder first): the first call loads the real
// function from the system folder and forwards to it. A missing DLL or function fails the call with
// the system's "not found" code.
#include <windows.h>
#include <bcrypt.h>
#include <d3d11.h>
#include <d3dcompiler.h>
#include <dwmapi.h>

#include "util/system_library.h"

namespace {

// A failing HRESULT for the HRESULT-returning forwarders, so callers' FAILED checks see an
// ordinary error.
constexpr HRESULT kMissingHresult = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
// Its top bits mark an error, so NT_SUCCESS is false for the bcrypt callers.
constexpr NTSTATUS kMissingStatus = static_cast<NTSTATUS>(0xC0000135L);  // STATUS_DLL_NOT_FOUND

}  // namespace

extern "C" {

// Each forwarder keeps its resolved pointer in a function-local static. The lookup runs once, on
// the first call, and the language makes that initialisation thread-safe. A failed lookup stays
// null for the whole process and is never tried again.
HRESULT WINAPI D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE software,
                                             UINT flags, const D3D_FEATURE_LEVEL* feature_levels, UINT levels,
                                             UINT sdk_version, const DXGI_SWAP_CHAIN_DESC* swap_chain_desc,
                                             IDXGISwapChain** swap_chain, ID3D11Device** device,
                                             D3D_FEATURE_LEVEL* feature_level, ID3D11DeviceContext** context) {
  // decltype of the function itself gives the SDK's exact pointer type, so SystemFunction's cast
  // yields a callable with the same signature and calling convention.
  static const auto real = util::SystemFunction<decltype(&D3D11CreateDeviceAndSwapChain)>(
      L"d3d11.dll", "D3D11CreateDeviceAndSwapChain");
  // When the DLL or export is missing, the output pointers are not written to; callers must check
  // the result before using them.
  if (!real) return kMissingHresult;
  return real(adapter, driver_type, software, flags, feature_levels, levels, sdk_version, swap_chain_desc, swap_chain,
              device, feature_level, context);
}

HRESULT WINAPI D3DCompile(const void* data, SIZE_T data_size, const char* filename, const D3D_SHADER_MACRO* defines,
                          ID3DInclude* include, const char* entry_point, const char* target, UINT flags1, UINT flags2,
                          ID3DBlob** code, ID3DBlob** errors) {
  // Only this exact DLL name is looked up; any other compiler DLL in the system folder is not
  // tried.
  static const auto real = util::SystemFunction<decltype(&D3DCompile)>(L"d3dcompiler_47.dll", "D3DCompile");
  if (!real) return kMissingHresult;
  return real(data, data_size, filename, defines, include, entry_point, target, flags1, flags2, code, errors);
}

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  static const auto real = util::SystemFunction<decltype(&DwmIsCompositionEnabled)>(L"dwmapi.dll", "DwmIsCompositionEnabled");
  // The same pattern in one expression: forward when resolved, otherwise the missing code.
  return real ? real(enabled) : kMissingHresult;
}

HRESULT WINAPI DwmGetColorizationColor(DWORD* colour, BOOL* opaque_blend) {
  static const auto real = util::SystemFunction<decltype(&DwmGetColorizationColor)>(L"dwmapi.dll", "DwmGetColorizationColor");
  return real ? real(colour, opaque_blend) : kMissingHresult;
}

HRESULT WINAPI DwmEnableBlurBehindWindow(HWND window, const DWM_BLURBEHIND* blur) {
  static const auto real =
      util::SystemFunction<decltype(&DwmEnableBlurBehindWindow)>(L"dwmapi.dll", "DwmEnableBlurBehindWindow");
  return real ? real(window, blur) : kMissingHresult;
}

// The bcrypt functions report NTSTATUS rather than HRESULT, so they fail with kMissingStatus.
NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation,
                                            ULONG flags) {
  static const auto real =
      util::SystemFunction<decltype(&BCryptOpenAlgorithmProvider)>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
  return real ? real(algorithm, id, implementation, flags) : kMissingStatus;
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
  static const auto real =
      util::SystemFunction<decltype(&BCryptCloseAlgorithmProvider)>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider");
  return real ? real(algorithm, flags) : kMissingStatus;
}

NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object,
                                 ULONG object_size, PUCHAR secret, ULONG secret_size, ULONG flags) {
  // Each bcrypt function resolves on its own first call, so a program that only hashes never looks
  // up the others.
  static const auto real = util::SystemFunction<decltype(&BCryptCreateHash)>(L"bcrypt.dll", "BCryptCreateHash");
  return real ? real(algorithm, hash, object, object_size, secret, secret_size, flags) : kMissingStatus;
}

NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG input_size, ULONG flags) {
  static const auto real = util::SystemFunction<decltype(&BCryptHashData)>(L"bcrypt.dll", "BCryptHashData");
  return real ? real(hash, input, input_size, flags) : kMissingStatus;
}

NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG output_size, ULONG flags) {
  static const auto real = util::SystemFunction<decltype(&BCryptFinishHash)>(L"bcrypt.dll", "BCryptFinishHash");
  return real ? real(hash, output, output_size, flags) : kMissingStatus;
}

// If bcrypt.dll is missing, this also returns kMissingStatus and destroys nothing.
NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
  static const auto real = util::SystemFunction<decltype(&BCryptDestroyHash)>(L"bcrypt.dll", "BCryptDestroyHash");
  return real ? real(hash) : kMissingStatus;
}

}  // extern "C"
