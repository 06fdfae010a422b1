#pragma once

#include <filesystem>
#include <string>

#include <imgui.h>

namespace wizard {

// The window's palette, as packed ImGui colours.
inline constexpr ImU32 kText = IM_COL32(0xEC, 0xEE, 0xF4, 255);
inline constexpr ImU32 kMuted = IM_COL32(0xAE, 0xB2, 0xBF, 255);
inline constexpr ImU32 kPillDim = IM_COL32(0xC8, 0xCC, 0xD8, 255);
// Dark enough for light text on it; hovered and focused, darker still.
inline constexpr ImU32 kAccent = IM_COL32(0x2F, 0x58, 0xD2, 255);
inline constexpr ImU32 kAccentHover = IM_COL32(0x26, 0x4A, 0xB8, 255);
// The accent bright, for marks on dark: the ring's arc, check marks.
inline constexpr ImU32 kAccentMark = IM_COL32(0x56, 0x80, 0xFF, 255);
inline constexpr ImU32 kPrimarySubtitle = IM_COL32(0xDD, 0xE5, 0xFF, 255);
inline constexpr ImU32 kCard = IM_COL32(0x33, 0x36, 0x40, 235);
inline constexpr ImU32 kCardHover = IM_COL32(0x40, 0x44, 0x52, 245);
inline constexpr ImU32 kSecondary = IM_COL32(0x45, 0x49, 0x57, 255);
inline constexpr ImU32 kSecondaryHover = IM_COL32(0x55, 0x5A, 0x6B, 255);
inline constexpr ImU32 kGreen = IM_COL32(0x4C, 0xC9, 0x8F, 255);
inline constexpr ImU32 kFinishedPill = IM_COL32(0x4C, 0xC9, 0x8F, 70);
inline constexpr ImU32 kAmber = IM_COL32(0xE3, 0xA3, 0x3B, 255);
inline constexpr ImU32 kRed = IM_COL32(0xFF, 0x8A, 0x80, 255);
inline constexpr ImU32 kDanger = IM_COL32(0xB8, 0x35, 0x2E, 255);  // a danger button's fill, under light text
inline constexpr ImU32 kErrorBox = IM_COL32(0x5A, 0x26, 0x24, 235);
inline constexpr ImU32 kLogPanel = IM_COL32(0x18, 0x19, 0x1E, 255);
inline constexpr ImU32 kHeaderBand = IM_COL32(0x20, 0x22, 0x28, 200);
inline constexpr ImU32 kBottomBar = IM_COL32(0x20, 0x22, 0x28, 220);
inline constexpr ImU32 kBackgroundTop = IM_COL32(0x2C, 0x2E, 0x35, 255);
inline constexpr ImU32 kBackgroundBottom = IM_COL32(0x1D, 0x1E, 0x23, 255);
inline constexpr ImU32 kAccentGlow = IM_COL32(0x2F, 0x58, 0xD2, 18);
// The verdict badge's pill: its colour this faint, so that its label in full colour stays readable.
inline constexpr unsigned kBadgeAlpha = 24;
inline constexpr ImU32 kRingTrack = IM_COL32(0x4A, 0x4E, 0x5C, 255);
inline constexpr float kClearColour[4] = {0.11f, 0.12f, 0.14f, 1.0f};

// `top` drawn over the opaque `bottom` at top's alpha, as the renderer blends it.
ImU32 Over(ImU32 top, ImU32 bottom);

// The contrast ratio of two opaque colours as accessibility guidelines measure it, from 1 to 21.
double ContrastRatio(ImU32 first, ImU32 second);

// Display DPI / 96, clamped to 1..3; set once before the window opens.
extern float UiScale;
extern ImFont* RegularFont;
extern ImFont* BoldFont;

// A design size at 96 DPI scaled to whole pixels.
float Px(float v);
// The same rule for a given scale.
float ScaledPx(float v, float scale);

// The scale for a screen DPI.
float ScaleForDpi(int dpi);

// Adds <Windows>\Fonts\<name> to the font atlas with the fallback fonts for symbols and other
// scripts merged behind it; null when the file is not there.
ImFont* LoadUiFont(const wchar_t* name);

// Sizes, colours and fonts of the window; once, after the ImGui context exists.
void SetUpLook();
// The style's sizes and colours for UiScale.
void SetUpStyle();
// A new scale, when the window moved to a monitor of another DPI: the style and the font size
// follow (the fonts themselves are drawn at any size).
void ApplyScale(float scale);

}  // namespace wizard
