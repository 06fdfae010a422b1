#pragma once

#include <functional>
#include <string>

#include <imgui.h>

namespace wizard {

void WrappedText(ImU32 colour, const std::string& text);

// The upper-case heading of a card.
void SectionLabel(const char* text);

// A full-width panel whose height follows its content. Draw the content only when it returns true;
// EndCard() is due either way.
bool BeginCard(const char* id);
void EndCard();

bool ColorButton(const char* label, const ImVec2& size, bool disabled, ImU32 base, ImU32 hovered);
bool PrimaryButton(const char* label, const ImVec2& size = ImVec2(0, 0), bool disabled = false);
bool SecondaryButton(const char* label, const ImVec2& size = ImVec2(0, 0), bool disabled = false);
bool DangerButton(const char* label, const ImVec2& size = ImVec2(0, 0), bool disabled = false);

// A large clickable card with a title and a subtitle; `on_click` runs when it is pressed.
void ActionCard(const char* title, const std::string& subtitle, bool primary, const std::function<void()>& on_click,
                bool enabled);

// On the line of the last item, moves the cursor so that one button of `width`, or a pair, ends at
// the content region's right edge.
void AlignRight(float width);
void AlignRightPair(float first_width, float second_width);

// Centres the next popup on the main viewport; the dialogs share this placement and these flags.
void CentreNextDialog();
inline constexpr ImGuiWindowFlags kDialogFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove;

// Vertical space of a design size.
void Space(float design_pixels);

// Title line of a page.
void PageTitle(const char* text);

}  // namespace wizard
