/*
 * Small ImGui drawing helpers for the wizard's pages: coloured wrapped text, labels, cards,
 * buttons and alignment. Each helper pushes the colours, fonts and style vars it needs and pops
 * the same count before it returns. BeginCard and EndCard split that pairing between them, so
 * every BeginCard needs its EndCard.
 */
#include "wizard/widgets.h"

#include <algorithm>
#include <cfloat>

#include "wizard/look.h"

namespace wizard {

void WrappedText(ImU32 colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // A wrap position of 0 wraps at the right edge of the current window.
  ImGui::PushTextWrapPos(0.0f);
  // Given its end, the text is drawn as it stands, with no format parsing.
  ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void SectionLabel(const char* text) {
  ImGui::PushFont(BoldFont, Px(13));
  WrappedText(kMuted, text);
  ImGui::PopFont();
}

bool BeginCard(const char* id) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kCard);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, Px(9));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(Px(16), Px(12)));
  // Flattened: Tab and the arrows go through the card's items as if it were not there.
  return ImGui::BeginChild(id, ImVec2(ImGui::GetContentRegionAvail().x, 0),
                           ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_AutoResizeY |
                               ImGuiChildFlags_NavFlattened);
}

void EndCard() {
  ImGui::EndChild();
  // Pops the two style vars and the colour that BeginCard pushed, then leaves a small gap below
  // the card.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, Px(4)));
}

bool ColorButton(const char* label, const ImVec2& size, bool disabled, ImU32 base, ImU32 hovered) {
  ImGui::BeginDisabled(disabled);
  ImGui::PushStyleColor(ImGuiCol_Button, base);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  // The active colour is the base one, so a held button does not change colour.
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, base);
  bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(3);
  ImGui::EndDisabled();
  return pressed;
}

bool PrimaryButton(const char* label, const ImVec2& size, bool disabled) {
  ImGui::PushFont(BoldFont, Px(15));
  bool pressed = ColorButton(label, size, disabled, kAccent, kAccentHover);
  ImGui::PopFont();
  return pressed;
}

bool SecondaryButton(const char* label, const ImVec2& size, bool disabled) {
  return ColorButton(label, size, disabled, kSecondary, kSecondaryHover);
}

bool DangerButton(const char* label, const ImVec2& size, bool disabled) {
  // Hovering leaves a danger button's colour unchanged.
  return ColorButton(label, size, disabled, kDanger, kDanger);
}

void ActionCard(const char* title, const std::string& subtitle, bool primary, const std::function<void()>& on_click,
                bool enabled) {
  // The title makes the card's ID, so two cards in one window need different titles.
  ImGui::PushID(title);
  float width = ImGui::GetContentRegionAvail().x;
  // A long subtitle (a failed update's reason) wraps inside the card, which grows to hold it.
  float wrap = std::max(width - Px(36), Px(100));
  float font_size = ImGui::GetStyle().FontSizeBase;
  const char* text_end = subtitle.c_str() + subtitle.size();
  float text_height = RegularFont->CalcTextSizeA(font_size, FLT_MAX, wrap, subtitle.c_str(), text_end).y;
  // Room for the subtitle below its 34-pixel offset, plus a 10-pixel margin: a 20-pixel subtitle
  // gives a height of 64, and a short one still gets 62.
  ImVec2 size(width, std::max(Px(62), Px(44) + text_height));
  ImVec2 corner = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  // A card is a button to the keyboard too: Tab and the arrows reach it, Enter and Space press it.
  bool pressed = ImGui::InvisibleButton("card", size, ImGuiButtonFlags_EnableNav);
  ImGui::EndDisabled();
  bool hovered = ImGui::IsItemHovered();
  // The focus ring shows only while keyboard navigation is visible, not after a mouse click.
  bool focused = ImGui::IsItemFocused() && ImGui::GetIO().NavVisible;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImU32 fill = primary ? (hovered || focused ? kAccentHover : kAccent) : (hovered || focused ? kCardHover : kCard);
  ImVec2 far_corner(corner.x + size.x, corner.y + size.y);
  draw->AddRectFilled(corner, far_corner, fill, Px(9));
  if (focused) draw->AddRect(corner, far_corner, kText, Px(9), 0, Px(2));
  draw->AddText(BoldFont, Px(17), ImVec2(corner.x + Px(18), corner.y + Px(10)), enabled ? kText : kMuted, title);
  draw->AddText(RegularFont, font_size, ImVec2(corner.x + Px(18), corner.y + Px(34)),
                primary ? kPrimarySubtitle : kMuted, subtitle.c_str(), text_end, wrap);
  ImGui::Dummy(ImVec2(0, Px(6)));
  ImGui::PopID();
  // The click runs only after the card is fully drawn and its ID popped.
  if (pressed) on_click();
}

void AlignRight(float width) {
  ImGui::SameLine();
  // Moves the cursor so that an item `width` wide ends at the right edge: with 300 available and a
  // width of 100, it moves 200 along.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width);
}

void AlignRightPair(float first_width, float second_width) {
  // The two widths plus a 10-pixel gap between them.
  AlignRight(first_width + second_width + Px(10));
}

void CentreNextDialog() {
  // A pivot of one half puts the next window's centre, not its corner, at the viewport's centre,
  // every frame.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

void Space(float design_pixels) { ImGui::Dummy(ImVec2(0, Px(design_pixels))); }

void PageTitle(const char* text) {
  ImGui::PushFont(BoldFont, Px(26));
  ImGui::TextUnformatted(text);
  ImGui::PopFont();
}

}  // namespace wizard
