#include <windows.h>

#include <wincodec.h>

#include <cstdint>
#include <vector>

#include "util/com_ref.h"
#include "wizard/window.h"

namespace wizard {

namespace {

// The back buffer's pixels as BGRA rows with full alpha; empty when it cannot be read.
std::vector<uint8_t> ReadBackBuffer(UINT& width, UINT& height) {
  util::ComRef<ID3D11Texture2D> back;
  if (FAILED(MainWindow.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back)))) return {};
  D3D11_TEXTURE2D_DESC desc;
  back->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  util::ComRef<ID3D11Texture2D> staging;
  if (FAILED(MainWindow.device->CreateTexture2D(&desc, nullptr, &staging))) return {};
  MainWindow.context->CopyResource(staging.p, back.p);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (FAILED(MainWindow.context->Map(staging.p, 0, D3D11_MAP_READ, 0, &mapped))) return {};
  width = desc.Width;
  height = desc.Height;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (UINT y = 0; y < height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch;
    uint8_t* out = pixels.data() + static_cast<size_t>(y) * width * 4;
    for (UINT x = 0; x < width; ++x) {
      out[x * 4 + 0] = row[x * 4 + 2];
      out[x * 4 + 1] = row[x * 4 + 1];
      out[x * 4 + 2] = row[x * 4 + 0];
      out[x * 4 + 3] = 255;
    }
  }
  MainWindow.context->Unmap(staging.p, 0);
  return pixels;
}

}  // namespace

bool SaveBackBuffer(const std::filesystem::path& file) {
  UINT width = 0, height = 0;
  std::vector<uint8_t> pixels = ReadBackBuffer(width, height);
  if (pixels.empty()) return false;
  util::ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
    return false;
  }
  util::ComRef<IWICStream> stream;
  if (FAILED(factory->CreateStream(&stream)) || FAILED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE))) {
    return false;
  }
  util::ComRef<IWICBitmapEncoder> encoder;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
      FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache))) {
    return false;
  }
  util::ComRef<IWICBitmapFrameEncode> frame;
  if (FAILED(encoder->CreateNewFrame(&frame, nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(width, height))) {
    return false;
  }
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (FAILED(frame->SetPixelFormat(&format))) return false;
  if (FAILED(frame->WritePixels(height, width * 4, static_cast<UINT>(pixels.size()), pixels.data()))) return false;
  return SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace wizard
