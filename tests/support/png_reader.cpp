#include "support/png_reader.h"

#include <windows.h>

#include <wincodec.h>

#include <cstdlib>

#include "util/com_ref.h"

uint32_t Picture::Rgb(uint32_t x, uint32_t y) const {
  const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

Picture ReadPicture(const std::filesystem::path& file) {
  Picture picture;
  // Test programs do not set COM up themselves; a thread that already did keeps its own mode.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  util::ComRef<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
    return picture;
  }
  util::ComRef<IWICBitmapDecoder> decoder;
  util::ComRef<IWICBitmapFrameDecode> frame;
  util::ComRef<IWICFormatConverter> converter;
  if (FAILED(factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnLoad,
                                                &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return picture;
  }
  UINT width = 0, height = 0;
  if (FAILED(converter->GetSize(&width, &height))) return picture;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
    return picture;
  }
  picture.width = width;
  picture.height = height;
  picture.bgra = std::move(pixels);
  return picture;
}

bool NearColour(uint32_t rgb, uint32_t expected, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int got = static_cast<int>((rgb >> shift) & 0xFF);
    int want = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(got - want) > tolerance) return false;
  }
  return true;
}

int CountNear(const Picture& picture, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t rgb,
              int tolerance) {
  int count = 0;
  for (uint32_t y = top; y < bottom && y < picture.height; ++y) {
    for (uint32_t x = left; x < right && x < picture.width; ++x) count += NearColour(picture.Rgb(x, y), rgb, tolerance);
  }
  return count;
}
