/*
 * Holds the window's scale and fonts, and the colour maths behind the palette. Px rounds a design
 * size at 96 DPI to whole pixels at UiScale. SetUpStyle rebuilds the ImGui style from its defaults
 * for that scale, so calling it again after ApplyScale does not compound the scaling. SetUpLook,
 * run once after the context exists, adds the Segoe UI fonts with symbol and CJK fallbacks merged
 * behind them. Over and ContrastRatio compute blending and contrast on packed colours.
 */
#include "wizard/look.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/text.h"

namespace wizard {

float UiScale = 1.0f;
ImFont* RegularFont = nullptr;
ImFont* BoldFont = nullptr;

// Rounds half up: 15 at scale 1.25 gives floor(18.75 + 0.5) = 19.
float ScaledPx(float v, float scale) { return std::floor(v * scale + 0.5f); }

float Px(float v) { return ScaledPx(v, UiScale); }

namespace {

// Takes one 8-bit channel at `shift` and maps it to 0..1.
double Channel(ImU32 colour, int shift) { return static_cast<double>((colour >> shift) & 0xFF) / 255.0; }

// Relative luminance of an sRGB colour.
double Luminance(ImU32 colour) {
  double linear[3];
  for (int i = 0; i < 3; ++i) {
    double c = Channel(colour, IM_COL32_R_SHIFT + 8 * i);
    // The sRGB curve as the accessibility formula defines it: below 0.03928 the channel is linear,
    // above it gamma 2.4.
    linear[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

}  // namespace

ImU32 Over(ImU32 top, ImU32 bottom) {
  double alpha = Channel(top, IM_COL32_A_SHIFT);
  // The result is always opaque; the bottom colour's alpha is ignored.
  ImU32 blended = IM_COL32_A_MASK;
  for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT}) {
    double value = Channel(top, shift) * alpha + Channel(bottom, shift) * (1.0 - alpha);
    // A red of 255 at alpha 51 (0.2) over black gives round(0.2 * 255) = 51.
    blended |= static_cast<ImU32>(std::lround(value * 255.0)) << shift;
  }
  return blended;
}

double ContrastRatio(ImU32 first, ImU32 second) {
  double a = Luminance(first);
  double b = Luminance(second);
  // White against black gives 1.05 / 0.05 = 21; equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// 144 DPI gives 1.5; 72 DPI is raised to 1.0; anything above 288 DPI is held at 3.
float ScaleForDpi(int dpi) { return std::clamp(static_cast<float>(dpi) / 96.0f, 1.0f, 3.0f); }

namespace {

// Fonts merged behind each UI font, each only when the system has it: symbols (the build page's
// marks), then Chinese or Japanese, then Korean, for names in paths. Glyphs are loaded on demand, so
// a font costs nothing until a text needs one of its letters.
const std::vector<std::vector<const wchar_t*>> kFallbackFonts = {
    {L"seguisym.ttf"}, {L"msyh.ttc", L"YuGothM.ttc"}, {L"malgun.ttf"}};

// <Windows>\Fonts\<name>, or empty when the file is not there.
std::filesystem::path FontFile(const wchar_t* name) {
  wchar_t windows[260] = {};
  UINT length = GetWindowsDirectoryW(windows, 260);
  // A result of 260 or more is the size the path would need, so a path that long is treated as
  // having no font.
  if (length == 0 || length >= 260) return {};
  std::filesystem::path file = std::filesystem::path(windows) / L"Fonts" / name;
  std::error_code error;
  if (!std::filesystem::exists(file, error) || error) return {};
  return file;
}

// Merges the fallback fonts into the font added last.
void MergeFallbackFonts() {
  ImFontConfig merge;
  merge.MergeMode = true;
  // Within a group the first file found wins, through the break; each group is tried on its own.
  for (const std::vector<const wchar_t*>& choices : kFallbackFonts) {
    for (const wchar_t* name : choices) {
      std::filesystem::path file = FontFile(name);
      if (file.empty()) continue;
      // Merging applies to the font added last, so this must run straight after that font; the 15
      // px design size is not scaled, because fonts are drawn at any size.
      ImGui::GetIO().Fonts->AddFontFromFileTTF(util::WideToUtf8(file.wstring()).c_str(), 15.0f, &merge);
      break;
    }
  }
}

}  // namespace

ImFont* LoadUiFont(const wchar_t* name) {
  std::filesystem::path file = FontFile(name);
  if (file.empty()) return nullptr;
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromFileTTF(util::WideToUtf8(file.wstring()).c_str(), 15.0f);
  // Fallbacks are merged only behind a font that loaded.
  if (font) MergeFallbackFonts();
  return font;
}

namespace {

void SetUpColours(ImGuiStyle& style) {
  auto colour = [](ImU32 packed) { return ImGui::ColorConvertU32ToFloat4(packed); };
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour(kText);
  c[ImGuiCol_FrameBg] = colour(IM_COL32(0x24, 0x26, 0x2E, 255));
  c[ImGuiCol_FrameBgHovered] = colour(IM_COL32(0x2C, 0x2F, 0x39, 255));
  c[ImGuiCol_FrameBgActive] = colour(IM_COL32(0x2C, 0x2F, 0x39, 255));
  c[ImGuiCol_PopupBg] = colour(IM_COL32(0x2A, 0x2C, 0x34, 250));
  c[ImGuiCol_TitleBgActive] = colour(IM_COL32(0x2A, 0x2C, 0x34, 255));
  c[ImGuiCol_Border] = colour(IM_COL32(0x4A, 0x4E, 0x5C, 255));
  c[ImGuiCol_CheckMark] = colour(kAccentMark);
  c[ImGuiCol_Header] = colour(IM_COL32(0x3D, 0x6B, 0xF0, 90));
  c[ImGuiCol_HeaderHovered] = colour(IM_COL32(0x3D, 0x6B, 0xF0, 140));
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.55f);
}

}  // namespace

void SetUpStyle() {
  ImGuiStyle& style = ImGui::GetStyle();
  // Starting from default values keeps ScaleAllSizes from multiplying a size that was already
  // scaled.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowRounding = 10;
  style.PopupRounding = 9;
  style.FrameRounding = 7;
  style.GrabRounding = 6;
  style.ScrollbarSize = 12;
  style.WindowPadding = ImVec2(18, 16);
  style.FramePadding = ImVec2(12, 7);
  style.ItemSpacing = ImVec2(9, 7);
  style.ScaleAllSizes(UiScale);
  SetUpColours(style);
  // Set after ScaleAllSizes and already passed through Px, so it is scaled only once.
  style.FontSizeBase = Px(15);
}

void SetUpLook() {
  SetUpStyle();
  ImGuiIO& io = ImGui::GetIO();
  RegularFont = LoadUiFont(L"segoeui.ttf");
  if (!RegularFont) {
    // Without Segoe UI, ImGui's built-in font gets the same fallbacks.
    RegularFont = io.Fonts->AddFontDefault();
    MergeFallbackFonts();
  }
  BoldFont = LoadUiFont(L"seguisb.ttf");
  // A missing bold face falls back to the regular one, so BoldFont is never null once SetUpLook
  // has run.
  if (!BoldFont) BoldFont = RegularFont;
  io.FontDefault = RegularFont;
}

void ApplyScale(float scale) {
  UiScale = scale;
  // Before a context exists only UiScale changes; a later SetUpLook picks it up.
  if (ImGui::GetCurrentContext()) SetUpStyle();
}

}  // namespace wizard
